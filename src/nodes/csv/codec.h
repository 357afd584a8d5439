// The CSV text format of the csv nodes: records split from file bytes and records written back.
//
// Reading: a record ends at a line feed (a carriage return before it, or before the end of the text, is
// dropped); empty lines and lines whose first byte is '#' are skipped; fields split at the separator keep
// their leading blanks; a field that begins with '"' is quoted and ends at a '"' followed by the separator or
// the line end: inside it '""' is one '"', line ends are kept as line feeds, any other '"' is literal, and an
// unclosed field runs to the end of the text; a '"' inside an unquoted field is literal. Records may differ
// in their number of fields. Bytes are not re-encoded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv::nodes::csv {

using Record = std::vector<std::string>;

// The records of a text as read: the bytes of every field one after another in one buffer, with where each
// field and each record ends, so that a large file costs about its own size once more rather than a string
// per field.
class Records {
 public:
  std::size_t size() const { return record_ends_.size(); }
  bool empty() const { return record_ends_.empty(); }
  // The number of fields of record r (at least 1).
  std::size_t Fields(std::size_t r) const { return record_ends_[r] - FirstField(r); }
  // Field k of record r; k must be below Fields(r).
  std::string_view Field(std::size_t r, std::size_t k) const {
    std::size_t f = FirstField(r) + k;
    std::size_t begin = f == 0 ? 0 : field_ends_[f - 1];
    return std::string_view(bytes_).substr(begin, field_ends_[f] - begin);
  }
  // The number of fields of the longest record (0 when there is none).
  std::size_t Width() const { return width_; }
  // The bytes of all fields together.
  std::size_t Bytes() const { return bytes_.size(); }

 private:
  friend class Reader;
  std::size_t FirstField(std::size_t r) const { return r == 0 ? 0 : record_ends_[r - 1]; }

  std::string bytes_;
  std::vector<std::size_t> field_ends_;   // the end of each field in bytes_
  std::vector<std::size_t> record_ends_;  // the index in field_ends_ past each record's last field
  std::size_t width_ = 0;
};

// Splits a text into records as it arrives, in pieces of any size: a piece may end anywhere, inside a
// quoted field, between a carriage return and its line feed, or between a quote and the one doubling it.
class Reader {
 public:
  // size_hint: the length of the whole text when known (0: unknown); the field buffer is sized for it once.
  Reader(char separator, Records& into, std::size_t size_hint = 0);
  void Feed(std::string_view piece);
  // The end of the text: ends the record under way (an unclosed quoted field ends here).
  void Finish();

 private:
  enum class State {
    kLineStart,    // before the first byte of a line between records
    kLineStartCR,  // a carriage return first on such a line
    kComment,      // inside a comment line
    kFieldStart,   // after a separator
    kUnquoted,     // inside an unquoted field
    kUnquotedCR,   // a carriage return inside an unquoted field
    kQuoted,       // inside a quoted field
    kQuotedCR,     // a carriage return inside a quoted field
    kQuote,        // a quote inside a quoted field: the end, a doubled quote or a literal one
    kQuoteCR,      // a carriage return after that quote
  };
  void EndField() { out_.field_ends_.push_back(out_.bytes_.size()); }
  void EndRecord();

  char separator_;
  Records& out_;
  State state_ = State::kLineStart;
  bool special_unquoted_[256] = {};  // bytes that end a run of an unquoted field
  std::size_t record_start_ = 0;     // the index in field_ends_ of the record under way
};

// The records of a whole text.
std::vector<Record> ReadRecords(std::string_view text, char separator);

// Appends one record and a line feed. A field is quoted when it is not empty and it is exactly "\.", holds
// the separator, '"', a carriage return or a line feed, or starts with white space; inside quotes '"' is
// doubled.
void WriteRecord(std::string& out, const Record& fields, char separator);

}  // namespace kv::nodes::csv

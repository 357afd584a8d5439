// A resumable state machine over the bytes of the text: runs of plain bytes are copied in one go, and
// every state that needs the next byte to decide (a carriage return, a quote inside quotes) is a state of
// its own, so a piece may end anywhere.
#include "nodes/csv/codec.h"

#include <algorithm>
#include <cstring>

#include "utils/unicode.h"

namespace kv::nodes::csv {

// Splits CSV bytes into records and writes records back. Feed() runs the state machine and appends
// field bytes to the shared Records buffer; EndField() and EndRecord() only note where things end,
// so no string is built per field. State outlives each Feed() call, and Finish() must follow the
// last piece or the record under way is lost. ReadRecords() wraps this sequence for a whole text,
// and WriteRecord() is the independent way back.
Reader::Reader(char separator, Records& into, std::size_t size_hint) : separator_(separator), out_(into) {
  special_unquoted_[static_cast<unsigned char>(separator)] = true;
  special_unquoted_[static_cast<unsigned char>('\n')] = true;
  special_unquoted_[static_cast<unsigned char>('\r')] = true;
  // The fields never hold more bytes than the text; untouched capacity costs no memory.
  if (size_hint > 0) out_.bytes_.reserve(size_hint);
  record_start_ = out_.field_ends_.size();
}

// EndField() must run first, since the record ends at the current field count. For "a,b\nc" the
// field ends are 1, 2, 3 and the record ends 2, 3, with widths 2 and 1.
void Reader::EndRecord() {
  std::size_t n = out_.field_ends_.size();
  out_.record_ends_.push_back(n);
  out_.width_ = std::max(out_.width_, n - record_start_);
  record_start_ = n;
}

void Reader::Feed(std::string_view piece) {
  const char* p = piece.data();
  const char* const end = p + piece.size();
  std::string& bytes = out_.bytes_;
  while (p < end) {
    switch (state_) {
      case State::kLineStart:
        if (*p == '\n') {  // an empty line
          ++p;
        } else if (*p == '#') {
          ++p;
          state_ = State::kComment;
        } else if (*p == '\r') {
          ++p;
          state_ = State::kLineStartCR;
        } else {
          // The byte is not consumed: the next turn of the loop looks at it again in the new
          // state. Other branches that leave p alone rely on the same thing.
          state_ = State::kFieldStart;
        }
        break;
      case State::kLineStartCR:
        if (*p == '\n') {  // "\r\n" alone is an empty line too
          ++p;
          state_ = State::kLineStart;
        } else {
          // The held-back carriage return becomes the field's first byte. Going straight to
          // kUnquoted means that a '#' or '"' after it is plain text.
          bytes.push_back('\r');
          state_ = State::kUnquoted;
        }
        break;
      case State::kComment: {
        // Only a line feed ends a comment, so quotes and separators in it have no effect.
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (nl == nullptr) {
          p = end;
        } else {
          p = static_cast<const char*>(nl) + 1;
          state_ = State::kLineStart;
        }
        break;
      }
      // A quote opens a quoted field only here, as the field's first byte; kUnquoted does not look
      // for quotes.
      case State::kFieldStart:
        if (*p == '"') {
          ++p;
          state_ = State::kQuoted;
        } else {
          state_ = State::kUnquoted;
        }
        break;
      case State::kUnquoted: {
        const char* q = p;
        while (q < end && !special_unquoted_[static_cast<unsigned char>(*q)]) ++q;
        bytes.append(p, q);
        p = q;
        // The piece ran out inside the field. The state stays, and the next piece appends to the
        // same field.
        if (p == end) break;
        char c = *p++;
        if (c == separator_) {
          EndField();
          state_ = State::kFieldStart;
        } else if (c == '\n') {
          EndField();
          EndRecord();
          state_ = State::kLineStart;
        } else {
          state_ = State::kUnquotedCR;
        }
        break;
      }
      case State::kUnquotedCR:
        if (*p == '\n') {
          ++p;
          EndField();
          EndRecord();
          state_ = State::kLineStart;
        } else {
          // The current byte is looked at again, so in "c\r\r\n" the first carriage return is kept
          // and the second is dropped with the line end.
          bytes.push_back('\r');  // a carriage return inside a line is kept
          state_ = State::kUnquoted;
        }
        break;
      case State::kQuoted: {
        // Separators and line feeds are plain bytes here; only a quote or a carriage return needs
        // a decision.
        const char* q = p;
        while (q < end && *q != '"' && *q != '\r') ++q;
        bytes.append(p, q);
        p = q;
        if (p == end) break;
        state_ = *p++ == '"' ? State::kQuote : State::kQuotedCR;
        break;
      }
      case State::kQuotedCR:
        if (*p == '\n') {  // a line end inside quotes is a line feed
          ++p;
          bytes.push_back('\n');
        } else {
          bytes.push_back('\r');
        }
        state_ = State::kQuoted;
        break;
      case State::kQuote:
        if (*p == '"') {
          ++p;
          bytes.push_back('"');
          state_ = State::kQuoted;
        } else if (*p == separator_) {
          ++p;
          EndField();
          state_ = State::kFieldStart;
        } else if (*p == '\n') {
          ++p;
          EndField();
          EndRecord();
          state_ = State::kLineStart;
        } else if (*p == '\r') {
          ++p;
          state_ = State::kQuoteCR;
        } else {
          // The field stays open and the byte is read again as quoted text: "a"b" with its outer
          // quotes gives a"b.
          bytes.push_back('"');  // a lone quote is literal
          state_ = State::kQuoted;
        }
        break;
      case State::kQuoteCR:
        if (*p == '\n') {
          ++p;
          EndField();
          EndRecord();
          state_ = State::kLineStart;
        } else {
          // No line end followed, so the quote did not close the field and both held-back bytes go
          // in, in their order.
          bytes.push_back('"');
          bytes.push_back('\r');
          state_ = State::kQuoted;
        }
        break;
    }
  }
}

// Between records nothing is pending, so no empty record is added. In the other states a field is
// open, even if empty: "a," ends as two fields, the second one "". Resetting the state leaves the
// reader at a line start.
void Reader::Finish() {
  switch (state_) {
    case State::kLineStart:
    case State::kLineStartCR:
    case State::kComment:
      break;
    default:  // a carriage return at the very end is dropped
      EndField();
      EndRecord();
  }
  state_ = State::kLineStart;
}

std::vector<Record> ReadRecords(std::string_view text, char separator) {
  Records records;
  Reader reader(separator, records, text.size());
  reader.Feed(text);
  reader.Finish();
  std::vector<Record> out(records.size());
  for (std::size_t r = 0; r < records.size(); ++r) {
    // Field() returns views into the local buffer, so each one is copied into a string of its own.
    for (std::size_t k = 0; k < records.Fields(r); ++k) out[r].emplace_back(records.Field(r, k));
  }
  return out;
}

namespace {

bool NeedsQuotes(std::string_view field, char separator) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  for (char c : field) {
    if (c == '\n' || c == '\r' || c == '"' || c == separator) return true;
  }
  return utils::StartsWithSpace(field);
}

}  // namespace

// The separator goes before each field but the first, so a record without fields writes just the
// line feed. A field say "hi" is written as "say ""hi""".
void WriteRecord(std::string& out, const Record& fields, char separator) {
  for (std::size_t n = 0; n < fields.size(); ++n) {
    if (n > 0) out.push_back(separator);
    const auto& f = fields[n];
    if (!NeedsQuotes(f, separator)) {
      out += f;
      continue;
    }
    out.push_back('"');
    for (char c : f) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('\n');
}

}  // namespace kv::nodes::csv

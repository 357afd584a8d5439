// A byte-at-a-time reader over lines, mirroring how the format's quoting works across line ends.
#include "nodes/csv/codec.h"

#include "utils/unicode.h"

namespace kv::nodes::csv {
namespace {

// Lines of the text: each ends with its line feed (the last may have none); "\r\n" becomes "\n" and a
// carriage return at the very end is dropped.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  // False at the end of the text.
  bool Next(std::string& line) {
    if (pos_ >= text_.size()) return false;
    auto nl = text_.find('\n', pos_);
    if (nl == std::string_view::npos) {
      line.assign(text_.substr(pos_));
      pos_ = text_.size();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line.assign(text_.substr(pos_, nl + 1 - pos_));
    pos_ = nl + 1;
    if (line.size() >= 2 && line[line.size() - 2] == '\r') {
      line.erase(line.size() - 2, 1);
    }
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::size_t LineEndLength(std::string_view s) { return !s.empty() && s.back() == '\n' ? 1 : 0; }

}  // namespace

std::vector<Record> ReadRecords(std::string_view text, char separator) {
  std::vector<Record> records;
  Lines lines(text);
  std::string buffer;
  for (;;) {
    // Skip empty lines and comments.
    bool have = false;
    while (lines.Next(buffer)) {
      if (!buffer.empty() && buffer[0] == '#') continue;
      if (buffer.size() == LineEndLength(buffer)) continue;
      have = true;
      break;
    }
    if (!have) break;

    Record record;
    std::string_view line = buffer;
    std::string field;
    std::string next;  // continuation lines of a quoted field
    for (;;) {
      if (line.empty() || line[0] != '"') {
        auto i = line.find(separator);
        if (i != std::string_view::npos) {
          record.emplace_back(line.substr(0, i));
          line.remove_prefix(i + 1);
          continue;
        }
        record.emplace_back(line.substr(0, line.size() - LineEndLength(line)));
        break;
      }
      // A quoted field.
      line.remove_prefix(1);
      field.clear();
      bool done_record = false;
      for (;;) {
        auto i = line.find('"');
        if (i != std::string_view::npos) {
          field.append(line.substr(0, i));
          line.remove_prefix(i + 1);
          if (!line.empty() && line[0] == '"') {
            field.push_back('"');
            line.remove_prefix(1);
          } else if (!line.empty() && line[0] == separator) {
            line.remove_prefix(1);
            record.push_back(field);
            break;
          } else if (line.size() == LineEndLength(line)) {
            record.push_back(field);
            done_record = true;
            break;
          } else {
            field.push_back('"');  // a lone quote is literal
          }
        } else if (!line.empty()) {
          field.append(line);
          if (!lines.Next(next)) next.clear();
          line = next;
        } else {
          // The end of the text inside a quoted field.
          record.push_back(field);
          done_record = true;
          break;
        }
      }
      if (done_record) break;
    }
    records.push_back(std::move(record));
  }
  return records;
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

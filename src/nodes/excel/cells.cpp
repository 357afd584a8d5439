// Address and table helpers shared by the workbook nodes.
#include "nodes/excel/cells.h"

#include <cmath>
#include <limits>

#include "utils/unicode.h"

namespace kv::nodes::excel {

namespace {

// Letters of the scripts without case that column names are written in, besides the cased letters.
bool IsUncasedLetter(char32_t r) {
  return (r >= 0x05D0 && r <= 0x05EA) || (r >= 0x0620 && r <= 0x064A) || (r >= 0x0904 && r <= 0x0939) ||
         (r >= 0x0E01 && r <= 0x0E30) || (r >= 0x3041 && r <= 0x3096) || (r >= 0x30A1 && r <= 0x30FA) ||
         (r >= 0x3400 && r <= 0x4DBF) || (r >= 0x4E00 && r <= 0x9FFF) || (r >= 0xAC00 && r <= 0xD7A3) ||
         r == 0x00AA || r == 0x00BA || r == 0x00DF;
}

bool IsLetterRune(char32_t r) {
  if ((r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z')) return true;
  // ASCII letters were accepted above, so the rest of ASCII (digits, blanks, '-') is refused here.
  // U+FFFD is the replacement character that stands for undecodable text, never a letter.
  if (r < 0x80 || r == 0xFFFD) return false;
  std::string s;
  utils::AppendRune(s, r);
  // A rune that changes under either case mapping is a letter. Scripts without case do not change,
  // so they need the range table: 列 (U+5217) passes only through 0x4E00-0x9FFF.
  return utils::ToUpper(s) != s || utils::ToLower(s) != s || IsUncasedLetter(r);
}

}  // namespace

// An absent row becomes null, while a row without cells becomes {}.
nlohmann::json RowJson(const std::optional<Row>& row) {
  if (!row) return nullptr;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [k, v] : *row) out[k] = v;
  return out;
}

std::optional<Table> DecodeTable(const nlohmann::json& value) {
  return common::DecodeTableWith<Cell>(value, [](const nlohmann::json& v) { return std::optional<Cell>(v); });
}

ColRow DivColRow(std::string_view cell) {
  std::string up = utils::ToUpper(cell);
  ColRow out;
  std::size_t i = 0;
  while (i < up.size() && up[i] >= 'A' && up[i] <= 'Z') ++i;
  out.column = up.substr(0, i);
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  for (; i < up.size() && up[i] >= '0' && up[i] <= '9'; ++i) {
    int d = up[i] - '0';
    // The test comes before the multiplication, so the sum cannot overflow: row * 10 + d fits
    // exactly when row <= (kMax - d) / 10. Once row is kMax it stays there for the remaining
    // digits.
    out.row = out.row > (kMax - d) / 10 ? kMax : out.row * 10 + d;
  }
  return out;
}

runtime::Outcome<> CheckCell(std::string_view cell) {
  auto cr = DivColRow(cell);
  // Row 0 covers both "A" (no digits) and "A0". Text after the digits is not looked at, so
  // "AB12CD" passes as AB and 12.
  if (cr.column.empty() || cr.row <= 0)
    return runtime::Failed("Excel.InvalidCell", "The specified cell is not valid");
  return {};
}

runtime::Outcome<> CheckColumn(std::string_view column) {
  for (std::size_t i = 0; i < column.size();) {
    std::size_t size = 0;
    char32_t r = utils::DecodeRune(column, i, size);
    if (!IsLetterRune(r)) return runtime::Failed("Excel.InvalidColumn", "The specified column is not valid");
    // Moves on by the byte length DecodeRune stored in size, so a multi-byte letter is judged
    // once, as a whole.
    i += size;
  }
  return {};
}

std::int64_t ColumnToNumber(std::string_view column) {
  double total = 0;
  for (std::size_t i = 0; i < column.size(); ++i) {
    char c = column[i];
    int v = c >= 'A' && c <= 'Z' ? c - 'A' : -1;
    // A is worth 1 and Z 26, hence v + 1; any other byte has v = -1 and contributes 0. For "XFD":
    // 24 * 676 + 6 * 26 + 4 = 16384.
    total += std::pow(26.0, static_cast<double>(column.size() - 1 - i)) * (v + 1);
  }
  // Casting a double that does not fit is undefined, so the cap comes first; 9.2e18 lies just
  // below 2^63. The negated form also catches NaN, which very long text can produce as infinity
  // times 0.
  if (!(total < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(total);
}

runtime::Outcome<std::string> ColumnCount(std::string& column, int index) {
  // Works like an odometer from index leftwards: a letter below Z is raised and ends the loop, a Z
  // becomes A and carries. "AZ" turns into "AA" and then "BA".
  while (true) {
    if (index < 0 || index >= static_cast<int>(column.size()) || column[index] < 'A' || column[index] > 'Z') {
      return runtime::Failed("Excel.GetRow.Target", "Invalid Column '" + column + "' is not valid column");
    }
    if (column[index] != 'Z') {
      ++column[index];
      return column;
    }
    if (index == 0) {
      // The carry ran off the left end, so the text grows by one letter and restarts at all A:
      // "ZZ" becomes "AAA".
      column.assign(column.size() + 1, 'A');
      return column;
    }
    column[index] = 'A';
    --index;
  }
}

std::size_t DetermineMaximumColumn(const std::vector<std::vector<std::string>>& rows) {
  std::size_t w = 0;
  for (const auto& r : rows) w = std::max(w, r.size());
  return w;
}

std::optional<Row> JsonifyRow(const std::optional<Row>& row) {
  if (!row) return std::nullopt;
  return common::JsonifyRow(*row);
}

}  // namespace kv::nodes::excel

// Cell address parsing and formatting.
#include "lib/xlsx/cell_ref.h"

namespace kv::lib::xlsx {

namespace {

// Converts between sheet addresses and column and row numbers counted from 1, with ParseCell built
// on ParseColumn and CellName on ColumnLetters.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
int Upper(char c) { return c >= 'a' ? c - 'a' + 'A' : c; }

}  // namespace

Result<int> ParseColumn(std::string_view letters) {
  auto bad = [&] { return Fail("invalid column name \"" + std::string(letters) + "\""); };
  // Three letters give at most 18278 ("ZZZ"), so n cannot overflow before the limit check.
  if (letters.empty() || letters.size() > 3) return bad();
  int n = 0;
  for (char c : letters) {
    if (!IsLetter(c)) return bad();
    // Letters count as digits 1 to 26 with no zero: "AA" gives 1 * 26 + 1 = 27.
    n = n * 26 + (Upper(c) - 'A' + 1);
  }
  if (n > kMaxColumns) return bad();
  return n;
}

Result<CellRef> ParseCell(std::string_view cell) {
  auto bad = [&] { return Fail("invalid cell name \"" + std::string(cell) + "\""); };
  std::size_t i = 0;
  while (i < cell.size() && IsLetter(cell[i])) ++i;
  // Seven digits are enough for the last row; leading zeros count towards them.
  if (i == 0 || i == cell.size() || cell.size() - i > 7) return bad();
  auto col = ParseColumn(cell.substr(0, i));
  // Fails anew so that the message quotes the whole cell, not just its letters.
  if (!col) return bad();
  long row = 0;
  for (std::size_t j = i; j < cell.size(); ++j) {
    if (cell[j] < '0' || cell[j] > '9') return bad();
    row = row * 10 + (cell[j] - '0');
  }
  if (row < 1 || row > kMaxRows) return bad();
  return CellRef{*col, static_cast<int>(row)};
}

std::string ColumnLetters(int col) {
  std::string out;
  while (col > 0) {
    // Undoes the missing zero digit: 52 gives m = 25 ('Z'), then (52 - 25 - 1) / 26 = 1 ('A'), so
    // "AZ".
    int m = (col - 1) % 26;
    out.insert(out.begin(), static_cast<char>('A' + m));
    col = (col - m - 1) / 26;
  }
  return out;
}

std::string CellName(CellRef ref) { return ColumnLetters(ref.col) + std::to_string(ref.row); }

}  // namespace kv::lib::xlsx

// Cell references in formula texts and range lists, and how they follow rows and columns that are
// inserted or removed, the way a spreadsheet program moves them: a reference to a removed cell becomes
// "#REF!", a range loses the removed row or column, a range grows when a row or column is inserted inside
// it. Absolute ($) and relative references move alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kv::lib::xlsx {

struct Shift {
  enum class Axis { kRow, kColumn };
  Axis axis = Axis::kRow;
  int at = 1;     // the row or column (from 1) inserted or removed
  int delta = 1;  // +1: one inserted at `at`; -1: `at` removed
};

// The span [first, last] of rows or columns after the shift; none when nothing of it is left.
std::optional<std::pair<int, int>> MoveSpan(int first, int last, const Shift& shift);

// The line after row or column `line` (0: the one before the first) after the shift: lines past an
// inserted row or column move on by one, lines past a removed one move back. A page break or a frozen
// split is such a line.
int MoveLine(int line, const Shift& shift);

// One range of cells on a named sheet, as charts write them: "Data!$E$2:$E$6", "'My data'!B1". The sheet
// name as meant (quotes undone); none for anything else (lists, names, whole rows or columns).
struct SheetRange {
  std::string sheet;
  int first_col = 0, first_row = 0, last_col = 0, last_row = 0;
};
std::optional<SheetRange> ParseSheetRange(std::string_view text);

// A range "A1", "B2:C4", "A:C" or "2:5" after the shift (the $ signs kept); none when it was removed.
std::optional<std::string> MoveRange(std::string_view range, const Shift& shift);
// A list of ranges separated by blanks ("A1:B2 D4"); the removed ones are left out ("" when none is left).
std::string MoveRangeList(std::string_view list, const Shift& shift);

// A formula after rows or columns of sheet `moved_sheet` shifted. References naming that sheet move; so do
// references without a sheet name when `on_moved_sheet` says the formula belongs to that sheet. Text in
// quotes, names, functions and references into other workbooks are kept.
std::string MoveFormula(std::string_view formula, std::string_view moved_sheet, bool on_moved_sheet,
                        const Shift& shift);

// A formula copied `rows` down and `cols` right, as a shared formula is filled: relative references move,
// absolute ones stay; one that leaves the sheet becomes "#REF!".
std::string TranslateFormula(std::string_view formula, int rows, int cols);

}  // namespace kv::lib::xlsx

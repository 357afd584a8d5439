// Cell addresses as the workbook files write them: column letters (A..XFD) followed by a row number
// (1..1048576). Letters may be given in either case.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::lib::xlsx {

inline constexpr int kMaxColumns = 16384;  // XFD
inline constexpr int kMaxRows = 1048576;

struct CellRef {
  int col = 0;  // from 1
  int row = 0;  // from 1
};

// "A1" -> {1, 1}. Anything else than 1 to 3 letters and a row number without sign, or a reference beyond
// the sheet's limits, fails with `invalid cell name "<cell>"`.
Result<CellRef> ParseCell(std::string_view cell);

// Column letters -> number; empty text, other characters or a column beyond XFD fail with
// `invalid column name "<letters>"`.
Result<int> ParseColumn(std::string_view letters);

// 1 -> "A", 27 -> "AA"; 0 and below give "".
std::string ColumnLetters(int col);
// {1, 1} -> "A1".
std::string CellName(CellRef ref);

}  // namespace kv::lib::xlsx

// A legacy workbook copied into a new in-memory XLSX workbook: every sheet in order under its own name,
// every cell that holds a text as a text cell at the same place (legacy row r, column c become row r + 1,
// column c + 1). Styles, formats and formulas are not carried over: numbers and dates arrive as the reader
// renders them and formula cells as the text "FormulaCol". The new workbook has no path.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/xls/workbook.h"
#include "lib/xlsx/workbook.h"
#include "platform/result.h"

namespace kv::lib::xls {

// At most this many cells are copied; a workbook with more fails rather than exhaust memory.
inline constexpr std::size_t kMaxConvertedCells = 4194304;

struct Conversion {
  std::unique_ptr<xlsx::Workbook> workbook;
  std::vector<std::string> warnings;  // what the reader or the copy had to leave out, one text each
};

// Fails with the reader's error, or when a sheet name is refused by the XLSX workbook, the workbook lists
// no sheets, or it holds more than kMaxConvertedCells cells.
Result<Conversion> ConvertToXlsx(const std::string& path);
Result<Conversion> ConvertToXlsx(WorkBook& legacy);

}  // namespace kv::lib::xls

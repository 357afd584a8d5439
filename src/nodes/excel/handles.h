// The process-wide table of open workbooks. A workbook is named by its file descriptor, the text of a
// random UUID that travels in messages; the handle holds the workbook and its cursor (active sheet and
// active cell).
//
// Locks: `mux` (inside this file) guards the table and every handle's ActiveSheet and ActiveCell; each
// handle's `lock` serialises the work of nodes on its workbook. A node takes the handle's lock right after
// the look-up and holds it until it has finished; the functions here take `mux` inside it, never the other
// way round.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "lib/xlsx/workbook.h"
#include "platform/result.h"

namespace kv::nodes::excel {

struct ExcelHandle {
  std::unique_ptr<lib::xlsx::Workbook> File;
  std::string ActiveSheet;  // guarded by mux
  std::string ActiveCell;   // guarded by mux
  std::mutex lock;          // held by a node for the whole of its work on File
};

// Registers a workbook and returns its new file descriptor: the active sheet is the one the workbook marks
// as active, the active cell "A1". This is also how workbooks made elsewhere (the legacy .xls conversion)
// enter the table; such a workbook may have no path.
std::string CreateExcelHandle(std::unique_ptr<lib::xlsx::Workbook> file);
inline std::string AddWorkbook(std::unique_ptr<lib::xlsx::Workbook> file) {
  return CreateExcelHandle(std::move(file));
}

// The handle; "Handle not found" when id is not in the table (the empty text never is). The handle stays
// valid for the caller even when it leaves the table meanwhile.
Result<std::shared_ptr<ExcelHandle>> GetExcelHandle(std::string_view id);
// An empty sheet (cell) leaves that field as it is. "File descriptor not found" for an unknown id. The
// values are stored unchecked.
Result<void> SetActiveSheet(std::string_view id, const std::string& sheet);
Result<void> SetActiveCellAndSheet(std::string_view id, const std::string& sheet, const std::string& cell);
// The active sheet of the handle ("" for an unknown id).
std::string GetActiveSheet(std::string_view id);

// The active cell as stored ("" for an unknown id).
std::string GetActiveCellText(std::string_view id);
// The active cell split into its leading ASCII letters (as written) and the digits right after them; the
// row is -1 when there are none or they do not fit. An unknown id gives "" and -1.
struct ActiveCell {
  std::string column;
  long long row = -1;
};
ActiveCell GetActiveCell(std::string_view id);

// Drops the workbook unsaved and removes the entry; "Handle not found" for an unknown id. A node still
// working on the workbook keeps it until it is done.
Result<void> CloseExcel(std::string_view id);
// Drops every workbook unsaved (flow stop).
void ClearHandles();
// Whether the workbook has a sheet of exactly that name; false for an unknown id.
bool SheetExist(std::string_view id, std::string_view sheetName);
// The number of open workbooks.
std::size_t HandleCount();

// How excel-open reads a legacy .xls file: the converter registers a new workbook (with AddWorkbook) and
// returns its descriptor, or "" when the file cannot be read. Without one installed, .xls files cannot be
// opened.
using XlsConverter = std::function<std::string(const std::string& path)>;
void SetXlsConverter(XlsConverter convert);
std::string ConvertXLS(const std::string& path);

}  // namespace kv::nodes::excel

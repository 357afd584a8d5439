// The workbook handle table.
#include "nodes/excel/handles.h"

#include <map>

#include "utils/id.h"

namespace kv::nodes::excel {

namespace {

using HandleTable = std::map<std::string, std::shared_ptr<ExcelHandle>, std::less<>>;

std::mutex mux;
HandleTable handles;  // guarded by mux
// Separate from mux, so installing or copying the converter does not wait for the handle table.
std::mutex converter_mux;
XlsConverter converter;  // guarded by converter_mux

// Takes no lock itself: the caller must hold mux, and locking it again here would deadlock, since
// std::mutex is not recursive. The shared_ptr returned is a copy, so the handle outlives a later
// erase.
std::shared_ptr<ExcelHandle> Find(std::string_view id) {
  auto it = handles.find(id);
  return it == handles.end() ? nullptr : it->second;
}

}  // namespace

std::string CreateExcelHandle(std::unique_ptr<lib::xlsx::Workbook> file) {
  auto h = std::make_shared<ExcelHandle>();
  // Must run before file is moved into the handle, which leaves file null. A null file is still
  // registered, with an empty active sheet.
  h->ActiveSheet = file ? file->SheetName(file->ActiveSheetIndex()) : "";
  h->ActiveCell = "A1";
  h->File = std::move(file);
  std::lock_guard l(mux);
  std::string id;
  // The id is tested and inserted under the same hold of mux, so no other thread can take it in
  // between.
  do {
    id = utils::NewUuid();
  } while (handles.contains(id));
  handles.emplace(id, std::move(h));
  return id;
}

Result<std::shared_ptr<ExcelHandle>> GetExcelHandle(std::string_view id) {
  std::lock_guard l(mux);
  auto h = Find(id);
  if (!h) return Fail("Handle not found");
  return h;
}

Result<void> SetActiveSheet(std::string_view id, const std::string& sheet) {
  std::lock_guard l(mux);
  auto h = Find(id);
  if (!h) return Fail("File descriptor not found");
  if (!sheet.empty()) h->ActiveSheet = sheet;
  return {};
}

Result<void> SetActiveCellAndSheet(std::string_view id, const std::string& sheet, const std::string& cell) {
  std::lock_guard l(mux);
  auto h = Find(id);
  if (!h) return Fail("File descriptor not found");
  if (!sheet.empty()) h->ActiveSheet = sheet;
  if (!cell.empty()) h->ActiveCell = cell;
  return {};
}

std::string GetActiveSheet(std::string_view id) {
  std::lock_guard l(mux);
  auto h = Find(id);
  return h ? h->ActiveSheet : "";
}

std::string GetActiveCellText(std::string_view id) {
  std::lock_guard l(mux);
  auto h = Find(id);
  return h ? h->ActiveCell : "";
}

// Unlike DivColRow, this keeps the letters' case and marks a missing row with -1 instead of 0:
// "b7" gives "b" and 7.
ActiveCell GetActiveCell(std::string_view id) {
  std::lock_guard l(mux);
  auto h = Find(id);
  ActiveCell out;
  if (!h) return out;
  const std::string& cell = h->ActiveCell;
  std::size_t i = 0;
  while (i < cell.size() && ((cell[i] >= 'A' && cell[i] <= 'Z') || (cell[i] >= 'a' && cell[i] <= 'z'))) ++i;
  out.column = cell.substr(0, i);
  std::size_t j = i;
  while (j < cell.size() && cell[j] >= '0' && cell[j] <= '9') ++j;
  // The column already cut is kept, so "B" gives "B" and -1. Eighteen nines are still below
  // 9223372036854775807, so stoll cannot throw; some 19-digit numbers would make it.
  if (j == i || j - i > 18) return out;  // no digits, or more than a 64-bit number is sure to hold
  out.row = std::stoll(cell.substr(i, j - i));
  return out;
}

Result<void> CloseExcel(std::string_view id) {
  // Declared outside the block so that it outlives the lock. Destroying a large workbook under mux
  // would hold up every look-up in the process.
  std::shared_ptr<ExcelHandle> dropped;
  {
    std::lock_guard l(mux);
    auto it = handles.find(id);
    if (it == handles.end()) return Fail("Handle not found");
    dropped = std::move(it->second);
    handles.erase(it);
  }
  return {};  // the workbook goes with the last reference, outside the lock
}

void ClearHandles() {
  HandleTable old;
  {
    std::lock_guard l(mux);
    if (handles.empty()) return;
    // The swap empties the table in one short step. The old handles are released when the function
    // returns, after mux is free, and a node that still holds one keeps its workbook.
    old.swap(handles);
  }
}

bool SheetExist(std::string_view id, std::string_view sheetName) {
  // Only mux is taken, and only during the look-up. Locking the handle here would deadlock a node
  // that calls this while holding that lock, so guarding File against changes is up to the caller.
  auto h = GetExcelHandle(id);
  if (!h || !(*h)->File) return false;
  for (const auto& name : (*h)->File->SheetNames()) {
    if (name == sheetName) return true;
  }
  return false;
}

std::size_t HandleCount() {
  std::lock_guard l(mux);
  return handles.size();
}

void SetXlsConverter(XlsConverter convert) {
  std::lock_guard l(converter_mux);
  converter = std::move(convert);
}

std::string ConvertXLS(const std::string& path) {
  XlsConverter c;
  {
    std::lock_guard l(converter_mux);
    // Copied so that the call runs without the lock: a slow conversion does not block
    // SetXlsConverter, and replacing the converter meanwhile does not disturb the running one.
    c = converter;
  }
  return c ? c(path) : "";
}

}  // namespace kv::nodes::excel

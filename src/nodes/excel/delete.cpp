// Emptying cells and removing columns and rows.
#include "nodes/excel/delete.h"

#include "nodes/excel/cells.h"

namespace kv::nodes::excel {

// The three nodes follow one path: check the target, wait, resolve the inputs from raw, look up
// the workbook, lock its handle, then change the active sheet. The first check that fails decides
// the error, so a missing target is reported before a bad descriptor. The change is made to the
// workbook held in the handle table; the message itself is passed on, and nothing here saves a
// file.
Outcome<Reply> DeleteCellNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json&) {
  const std::string& t = config_.OptTarget;
  if (t.empty() || t == "_") return Unguarded("Core.Excel.DeleteCell.ErrTarget", "Target can not be empty");
  WaitBefore();
  auto cell = runtime::GetStringValue(raw, config_.InCell);
  if (!cell) return std::unexpected(cell.error());
  // Tested before the workbook look-up, so an empty cell is reported even if the descriptor is
  // wrong too. With another target an empty cell is fine, but InCell is still resolved and can
  // still fail.
  if (cell->empty() && t == "specific-cell") {
    return Failed("Core.Excel.DeleteCell.ErrCell", "Cell can not be empty if specific cell selected");
  }
  auto fd = runtime::GetStringValue(raw, config_.InFileDescriptor);
  if (!fd) return std::unexpected(fd.error());
  if (fd->empty())
    return Failed("Core.Excel.DeleteCell.ErrFileDescriptor", "File descriptor can not be empty");
  auto h = GetExcelHandle(*fd);
  if (!h) return Failed("Core.Excel.DeleteCell.ErrFileDescriptor", "Excel file not found");
  // Declared after h, so it is released before h drops its reference. The mutex lives inside the
  // handle, and CloseExcel may already have removed the table's own reference.
  std::lock_guard work((*h)->lock);
  std::string address = GetActiveCellText(*fd);
  if (t == "specific-cell") {
    // Only an address from the message is checked; the active cell is used as stored.
    if (auto ok = CheckCell(*cell); !ok) return Failed("Core.Excel.DeleteCell.ErrCell", ok.error().Message);
    address = *cell;
  }
  (void)(*h)->File->SetCellString(GetActiveSheet(*fd), address, "");
  return Reply::PassOn();
}

Outcome<Reply> DeleteColumnNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json&) {
  const std::string& t = config_.OptTarget;
  // "_" counts as no target, just like the empty text. Unguarded keeps this failure out of
  // ContinueOnError's reach, whereas DeleteRowNode returns a plain Failed for the same case.
  if (t.empty() || t == "_") return Unguarded("Core.Excel.DeleteColumn.ErrTarget", "Target can not be empty");
  WaitBefore();
  auto column = runtime::GetStringValue(raw, config_.InColumn);
  if (!column) return std::unexpected(column.error());
  // CheckColumn accepts the empty text, so this test is what stops an empty column.
  if (column->empty() && t == "specific-column") {
    return Failed("Core.Excel.DeleteColumn.ErrColumn", "Column can not be empty if specific column selected");
  }
  auto fd = runtime::GetStringValue(raw, config_.InFileDescriptor);
  if (!fd) return std::unexpected(fd.error());
  if (fd->empty())
    return Failed("Core.Excel.DeleteColumn.ErrFileDescriptor", "File descriptor can not be empty");
  auto h = GetExcelHandle(*fd);
  if (!h) return Failed("Core.Excel.DeleteColumn.ErrFileDescriptor", "Excel file not found");
  std::lock_guard work((*h)->lock);
  std::string letters;
  if (t == "specific-column") {
    if (auto ok = CheckColumn(*column); !ok)
      return Failed("Core.Excel.DeleteColumn.ErrColumn", ok.error().Message);
    letters = *column;
  } else {
    // Every target other than "specific-column" ends up here. An active cell "B7" gives "B"; one
    // that does not start with an ASCII letter gives "" and fails below.
    letters = GetActiveCell(*fd).column;
    if (letters.empty())
      return Failed("Core.Excel.DeleteColumn.ErrCell", "Active cell column can not be found");
  }
  (void)(*h)->File->RemoveColumn(GetActiveSheet(*fd), letters);
  return Reply::PassOn();
}

Outcome<Reply> DeleteRowNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json&) {
  const std::string& t = config_.OptTarget;
  if (t.empty() || t == "_") return Failed("Core.Excel.DeleteRow.ErrTarget", "Target can not be empty");
  WaitBefore();
  auto given = runtime::GetIntValue(raw, config_.InRowNumber);
  if (!given) return std::unexpected(given.error());
  // Zero stands for a row number that was not given, and matters only when that number is going to
  // be used.
  if (*given == 0 && t == "specific-row") {
    return Failed("Core.Excel.DeleteRow.ErrCell", "Row Number can not be empty if specific cell selected");
  }
  auto fd = runtime::GetStringValue(raw, config_.InFileDescriptor);
  if (!fd) return std::unexpected(fd.error());
  if (fd->empty())
    return Failed("Core.Excel.DeleteRow.ErrFileDescriptor", "File descriptor can not be empty");
  auto h = GetExcelHandle(*fd);
  if (!h) return Failed("Core.Excel.DeleteRow.ErrFileDescriptor", "Excel file not found");
  std::lock_guard work((*h)->lock);
  std::string sheet = GetActiveSheet(*fd);
  long long row = 0;
  if (t == "active-row") {
    row = GetActiveCell(*fd).row;
    // GetActiveCell reports -1 when the stored cell has no digits after its letters or more than
    // 18 of them.
    if (row == -1) return Failed("Core.Excel.DeleteRow.ErrRow", "No active row");
  } else if (t == "specific-row") {
    row = *given;
  } else if (t == "first-row") {
    row = 1;
  } else if (t == "last-row") {
    auto rows = (*h)->File->GetRows(sheet);
    if (!rows) return Failed("Core.Excel.DeleteRow.ErrRow", rows.error().text);
    // Rows count from 1, so the number of rows is also the last row's number: 5 rows give row 5.
    // With no rows this is 0, and RemoveRow's answer decides the outcome.
    row = static_cast<long long>(rows->size());
  } else {
    // An unknown target removes nothing and still succeeds, unlike the cell and column nodes,
    // which fall back to the active cell.
    return Reply::PassOn();
  }
  if (auto ok = (*h)->File->RemoveRow(sheet, row); !ok)
    return Failed("Core.Excel.DeleteRow.ErrRow", ok.error().text);
  return Reply::PassOn();
}

}  // namespace kv::nodes::excel

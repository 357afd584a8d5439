// Opening, creating, extending, switching, saving and closing workbooks.
#include "nodes/excel/lifecycle.h"

#include <filesystem>

#include "platform/files.h"

namespace kv::nodes::excel {

namespace {

// Carries out the workbook lifecycle steps on the shared handle table. A step reads its inputs
// from the raw message, turns bad ones into a coded failure, then finds the handle by descriptor
// and holds its lock while it uses the workbook. Opening and creating add a workbook to the table,
// put the new descriptor into the message and make the first sheet active; the other steps need a
// descriptor that is still registered. Stopping either of the two adding nodes empties the table.
bool EndsWith(std::string_view s, std::string_view tail) {
  // The size test comes first: with a shorter s the subtraction would wrap around and substr would
  // throw. The comparison is case-sensitive.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The first sheet becomes the active one; a workbook without sheets keeps what registration set.
void ActivateFirstSheet(const std::string& fd, const std::string& cell) {
  auto h = GetExcelHandle(fd);
  if (!h) return;
  std::lock_guard work((*h)->lock);
  std::string first = (*h)->File ? (*h)->File->SheetName(0) : "";
  if (first.empty()) return;
  // CreateExcelNode passes no cell and so leaves the active cell alone, while OpenNode passes
  // "A1".
  if (cell.empty()) {
    (void)SetActiveSheet(fd, first);
    return;
  }
  (void)SetActiveCellAndSheet(fd, first, cell);
}

}  // namespace

Outcome<> OpenNode::OnClose(const runtime::Context&) {
  // The table is not divided by node, so this also drops workbooks that other nodes registered.
  ClearHandles();
  return {};
}

Outcome<Reply> OpenNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json& msg) {
  WaitBefore();
  auto path = runtime::GetStringValue(raw, config_.InPath);
  // A reference that cannot be read keeps the error of the value lookup; the Core.Excel codes are
  // for values that were read and found unusable.
  if (!path) return std::unexpected(path.error());
  if (path->empty()) return Failed("Core.Excel.Open.ErrPath", "The path can not be empty");
  std::string fd;
  // The two endings cannot be confused: the last four characters of "a.xlsx" are "xlsx", without
  // the dot.
  if (EndsWith(*path, ".xls")) {
    fd = ConvertXLS(*path);
    if (fd.empty()) return Failed("Core.Excel.Open.ErrOpenFile", "Failed to open excel file");
  } else if (EndsWith(*path, ".xlsx")) {
    auto wb = lib::xlsx::Workbook::Open(*path);
    std::unique_ptr<lib::xlsx::Workbook> file;
    if (wb) {
      file = std::move(*wb);
    } else if (wb.error().not_found && config_.OptCreate) {
      file = lib::xlsx::Workbook::New();
      // Gives a later save without a path its destination.
      file->SetPath(*path);
    } else {
      return Failed("Core.Excel.Open.ErrOpenFile", wb.error().text);
    }
    fd = CreateExcelHandle(std::move(file));
  } else {
    return Failed("Core.Excel.Open.ErrOpenFile", "Unrecognized file extension");
  }
  if (auto ok = runtime::SetStringValue(msg, config_.OutFileDescriptor, fd); !ok)
    return std::unexpected(ok.error());
  // Overrides the sheet the file itself marks as active.
  ActivateFirstSheet(fd, "A1");
  return Reply::Encode();
}

Outcome<> CreateExcelNode::OnClose(const runtime::Context&) {
  ClearHandles();
  return {};
}

Outcome<Reply> CreateExcelNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json& msg) {
  WaitBefore();
  auto path = runtime::GetStringValue(raw, config_.InPath);
  if (!path) return std::unexpected(path.error());
  if (path->empty()) return Failed("Core.Excel.Create.ErrCreateExcelFile", "Path Can not be empty");
  if (platform::PathPresent(*path)) {
    // The error_code overload does not throw; if the check fails, folder is false.
    std::error_code ec;
    bool folder = std::filesystem::is_directory(*path, ec);
    if (folder || !config_.OptOverwrite) {
      return Failed("Excel.Create.ErrCreateExcelFile", "The file you want to create is exsist");
    }
    (void)platform::RemovePath(*path, false);  // a failure shows at the save below
  }
  auto file = lib::xlsx::Workbook::New();
  file->SetPath(*path);
  // The unique_ptr is moved into the table on the next line, so the save below needs this plain
  // pointer; the handle h keeps the workbook alive meanwhile.
  auto* wb = file.get();
  std::string fd = CreateExcelHandle(std::move(file));
  {
    // The block releases the lock before ActivateFirstSheet takes the same one.
    auto h = GetExcelHandle(fd);
    if (!h) return Failed("Excel CreateExcel.ErrCreateExcelFile", h.error().text);
    std::lock_guard work((*h)->lock);
    if (auto ok = wb->Save(); !ok) return Failed("Excel CreateExcel.ErrCreateExcelFile", ok.error().text);
  }
  if (auto ok = runtime::SetStringValue(msg, config_.OutFileDescriptor, fd); !ok)
    return std::unexpected(ok.error());
  ActivateFirstSheet(fd, "");
  return Reply::Encode();
}

Outcome<Reply> CreateSheetNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json& msg) {
  auto sheet = runtime::GetStringValue(raw, config_.InSheet);
  // Checks up to WaitBefore are reported without the delay and even with ContinueOnError. The name
  // comes first, so with both inputs empty the sheet error is the one returned.
  if (!sheet) return Unguarded(sheet.error());
  if (sheet->empty()) return Unguarded("Core.Excel.CreateSheet.ErrSheet", "Sheet name can not be empty");
  auto fd = runtime::GetStringValue(raw, config_.InFileDescriptor);
  if (!fd) return Unguarded(fd.error());
  if (fd->empty())
    return Unguarded("Core.Excel.CreateSheet.ErrFileDescriptor", "File descriptor can not be empty");
  WaitBefore();
  auto h = GetExcelHandle(*fd);
  if (!h) return Failed("Core.Excel.CreateSheet.ErrFileDescriptor", "Excel file not found");
  // The lock spans the existence check and the insertion, so another node that takes it cannot add
  // the same name in between.
  std::lock_guard work((*h)->lock);
  if (SheetExist(*fd, *sheet))
    return Failed("Core.Excel.CreateSheet.ErrSheet", "Sheet '" + *sheet + "' already exists");
  // Catches what the exact comparison above lets through, such as "data" when "Data" exists.
  if (!(*h)->File->AddSheet(*sheet))
    return Failed("Core.Excel.CreateSheet.ErrSheet", "The sheet could not be created");
  if (config_.OptSwitch) {
    if (auto ok = SetActiveCellAndSheet(*fd, *sheet, "A1"); !ok) {
      return Failed("Core.Excel.CreateSheet.ErrSwitch", ok.error().text);
    }
  }
  (void)msg;
  return Reply::Encode();
}

Outcome<Reply> SwitchSheetNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json&) {
  WaitBefore();
  auto fd = runtime::GetStringValue(raw, config_.InFileDescriptor);
  if (!fd) return std::unexpected(fd.error());
  if (fd->empty()) return Failed("Core.Excel.SwitchSheet.ErrFileDescriptor", "Empty excel file descriptor");
  auto sheet = runtime::GetStringValue(raw, config_.InSheet);
  if (!sheet) return std::unexpected(sheet.error());
  if (sheet->empty()) return Failed("Core.Excel.SwitchSheet.ErrSheet", "Sheet can not be empty");
  auto h = GetExcelHandle(*fd);
  if (!h) return Failed("Core.Excel.SwitchSheet.ErrFileDescriptor", "Excel file not found");
  std::lock_guard work((*h)->lock);
  // Needed because the cursor update accepts a name without looking for the sheet.
  if (!SheetExist(*fd, *sheet)) return Failed("Core.Excel.SwitchSheet.ErrSheet", "Sheet does not exist");
  if (auto ok = SetActiveCellAndSheet(*fd, *sheet, ""); !ok)
    return Failed("Core.Excel.SwitchSheet", ok.error().text);
  return Reply::PassOn();
}

Outcome<Reply> SaveNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json&) {
  WaitBefore();
  // An unreadable descriptor reference ends in the same failure as an empty one, whereas an
  // unreadable save path below keeps its own error.
  std::string fd = StringOrEmpty(raw, config_.InFileDescriptor);
  if (fd.empty()) return Failed("Core.Excel.Save.ErrFileDescriptor", "File descriptor can not be empty");
  auto path = runtime::GetStringValue(raw, config_.InSaveFilePath);
  if (!path) return std::unexpected(path.error());
  auto h = GetExcelHandle(fd);
  if (!h) return Failed("Core.Excel.Save.ErrFileDescriptor", "Excel file not found");
  std::lock_guard work((*h)->lock);
  // An empty path text selects the workbook's own path; if it has none, Save fails.
  auto ok = path->empty() ? (*h)->File->Save() : (*h)->File->SaveAs(*path);
  if (!ok) return Failed("Core.Excel.Save.ErrSave", ok.error().text);
  return Reply::PassOn();
}

Outcome<Reply> CloseExcelNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json&) {
  WaitBefore();
  auto fd = runtime::GetStringValue(raw, config_.InFileDescriptor);
  if (!fd) return std::unexpected(fd.error());
  if (fd->empty()) return Failed("Core.Excel.Close.ErrFileDescriptor", "Empty excel file descriptor");
  auto h = GetExcelHandle(*fd);
  if (!h) return Failed("Core.Excel.Close.ErrFileDescriptor", "Excel file descriptor does not exist");
  // Waits for a node still working on the workbook. Since h is declared before the guard, it is
  // destroyed after it, so the mutex outlives its unlocking although the table entry is gone.
  std::lock_guard work((*h)->lock);
  // Another node may have closed the descriptor between the lookup and the lock, hence the second
  // check with the same text.
  if (auto ok = CloseExcel(*fd); !ok)
    return Failed("Core.Excel.Close.ErrFileDescriptor", "Excel file descriptor does not exist");
  return Reply::PassOn();
}

}  // namespace kv::nodes::excel

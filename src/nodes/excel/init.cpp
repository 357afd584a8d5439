// The workbook package's registration list.
#include "nodes/excel/init.h"

#include <memory>

#include "lib/xls/convert.h"
#include "nodes/excel/delete.h"
#include "nodes/excel/handles.h"
#include "nodes/excel/lifecycle.h"
#include "nodes/excel/read.h"
#include "nodes/excel/style.h"
#include "nodes/excel/write.h"
#include "runtime/log.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::excel {

namespace {

// The open node's error for an unreadable .xls file is fixed, so the reason goes to the log.
std::string ConvertLegacyWorkbook(const std::string& path) {
  auto c = lib::xls::ConvertToXlsx(path);
  if (!c) {
    // The reason is logged here because the caller sees only an empty descriptor, which it turns
    // into its fixed text.
    runtime::LogError("excel-open: " + c.error().text);
    // An empty descriptor is the failure signal that OpenNode tests for after ConvertXLS.
    return "";
  }
  // Warnings do not stop the conversion: they are logged with the path, and the workbook is still
  // registered.
  for (const auto& w : c->warnings) runtime::LogError("excel-open: " + path + ": " + w);
  // The workbook is moved out of the conversion result, so c must not be used for it afterwards.
  return AddWorkbook(std::move(c->workbook));
}

}  // namespace

// Callable without Init, for a caller that needs .xls reading but no node registration.
void InstallXlsConverter() { SetXlsConverter(ConvertLegacyWorkbook); }

void Init() {
  // Installed before excel-open is registered, so the type does not exist at any moment without
  // its converter.
  InstallXlsConverter();
  // ExcelInitTest compares the whole list, names and order, so adding, renaming or moving a line
  // here means changing that expectation too.
  runtime::RegisterNode("excel-open", runtime::MakeFactory<OpenNode>());
  runtime::RegisterNode("excel-save", runtime::MakeFactory<SaveNode>());
  runtime::RegisterNode("excel-switch-sheet", runtime::MakeFactory<SwitchSheetNode>());
  runtime::RegisterNode("excel-set-active-cell", runtime::MakeFactory<SetActiveCellNode>());
  runtime::RegisterNode("excel-set-cell-value", runtime::MakeFactory<SetCellValueNode>());
  runtime::RegisterNode("excel-get-cell-value", runtime::MakeFactory<GetCellValueNode>());
  runtime::RegisterNode("excel-delete-row", runtime::MakeFactory<DeleteRowNode>());
  runtime::RegisterNode("excel-delete-column", runtime::MakeFactory<DeleteColumnNode>());
  runtime::RegisterNode("excel-get-row", runtime::MakeFactory<GetRowNode>());
  runtime::RegisterNode("excel-get-column", runtime::MakeFactory<GetColumnNode>());
  runtime::RegisterNode("excel-delete-cell", runtime::MakeFactory<DeleteCellNode>());
  runtime::RegisterNode("excel-get-range", runtime::MakeFactory<GetRangeNode>());
  runtime::RegisterNode("excel-set-range", runtime::MakeFactory<SetRangeNode>());
  // From here on the type names carry the Core.Excel prefix, in contrast to the excel- names
  // above; both spellings are the exact registered keys.
  runtime::RegisterNode("Core.Excel.CreateSheet", runtime::MakeFactory<CreateSheetNode>());
  runtime::RegisterNode("Core.Excel.Create", runtime::MakeFactory<CreateExcelNode>());
  runtime::RegisterNode("Core.Excel.Close", runtime::MakeFactory<CloseExcelNode>());
  runtime::RegisterNode("Core.Excel.InsertRow", runtime::MakeFactory<InsertRowNode>());
  runtime::RegisterNode("Core.Excel.SetFormula", runtime::MakeFactory<SetFormulaNode>());
  runtime::RegisterNode("Core.Excel.SetStyle", runtime::MakeFactory<SetStyleNode>());
}

}  // namespace kv::nodes::excel

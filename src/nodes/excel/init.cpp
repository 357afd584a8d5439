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

namespace kv::nodes::excel {

namespace {

template <class N, class Config>
void Register(const char* type, const char* create_code) {
  runtime::RegisterNode(type, std::make_shared<Factory<N, Config>>(create_code));
}

// The open node's error for an unreadable .xls file is fixed, so the reason goes to the log.
std::string ConvertLegacyWorkbook(const std::string& path) {
  auto c = lib::xls::ConvertToXlsx(path);
  if (!c) {
    runtime::LogError("excel-open: " + c.error().text);
    return "";
  }
  for (const auto& w : c->warnings) runtime::LogError("excel-open: " + path + ": " + w);
  return AddWorkbook(std::move(c->workbook));
}

}  // namespace

void InstallXlsConverter() { SetXlsConverter(ConvertLegacyWorkbook); }

void Init() {
  InstallXlsConverter();
  Register<OpenNode, OpenNodeConfig>("excel-open", "Core.Excel.Open.ErrOnCreate");
  Register<SaveNode, SaveNodeConfig>("excel-save", "Core.Excel.Save.ErrOnCreate");
  Register<SwitchSheetNode, SwitchSheetNodeConfig>("excel-switch-sheet",
                                                   "Core.Excel.SwitchSheet.ErrOnCreate");
  Register<SetActiveCellNode, SetActiveCellNodeConfig>("excel-set-active-cell",
                                                       "Core.Excel.SetActiveCell.ErrOnCreate");
  Register<SetCellValueNode, SetCellValueNodeConfig>("excel-set-cell-value",
                                                     "Core.Excel.SetCellValue.ErrOnCreate");
  Register<GetCellValueNode, GetCellValueNodeConfig>("excel-get-cell-value",
                                                     "Core.Excel.GetCellValue.ErrOnCreate");
  Register<DeleteRowNode, DeleteRowNodeConfig>("excel-delete-row", "Core.Excel.DeleteRow.ErrOnCreate");
  Register<DeleteColumnNode, DeleteColumnNodeConfig>("excel-delete-column",
                                                     "Core.Excel.DeleteColumn.ErrOnCreate");
  Register<GetRowNode, GetRowNodeConfig>("excel-get-row", "Core.Excel.GetRow.ErrOnCreate");
  Register<GetColumnNode, GetColumnNodeConfig>("excel-get-column", "Core.Excel.GetColumn.ErrOnCreate");
  Register<DeleteCellNode, DeleteCellNodeConfig>("excel-delete-cell", "Core.Excel.DeleteCell.ErrOnCreate");
  Register<GetRangeNode, GetRangeNodeConfig>("excel-get-range", "Core.Excel.GetRange.ErrOnCreate");
  Register<SetRangeNode, SetRangeNodeConfig>("excel-set-range", "Core.Excel.SetRange.ErrOnCreate");
  Register<CreateSheetNode, CreateSheetNodeConfig>("Core.Excel.CreateSheet",
                                                   "Core.Excel.CreateSheet.ErrOnCreate");
  Register<CreateExcelNode, CreateExcelNodeConfig>("Core.Excel.Create", "Core.Excel.Create.ErrOnCreate");
  Register<CloseExcelNode, CloseExcelNodeConfig>("Core.Excel.Close", "Core.Excel.Close.ErrOnCreate");
  Register<InsertRowNode, InsertRowNodeConfig>("Core.Excel.InsertRow", "Core.Excel.InsertRow.ErrOnCreate");
  Register<SetFormulaNode, SetFormulaNodeConfig>("Core.Excel.SetFormula",
                                                 "Core.Excel.SetFormula.ErrOnCreate");
  Register<SetStyleNode, SetStyleNodeConfig>("Core.Excel.SetStyle", "Core.Excel.SetStyle.ErrOnCreate");
}

}  // namespace kv::nodes::excel

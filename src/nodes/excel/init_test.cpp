// The package's registration list.
#include "nodes/excel/init.h"

#include <gtest/gtest.h>

#include "runtime/node.h"

namespace kv::nodes::excel {
namespace {

TEST(ExcelInitTest, RegistersItsTypesInOrder) {
  // Without a bus connection each registration logs its failed subscription; the list is kept anyway.
  Init();
  EXPECT_EQ(runtime::RegisteredNodeTypes(),
            (std::vector<std::string>{
                "excel-open", "excel-save", "excel-switch-sheet", "excel-set-active-cell",
                "excel-set-cell-value", "excel-get-cell-value", "excel-delete-row", "excel-delete-column",
                "excel-get-row", "excel-get-column", "excel-delete-cell", "excel-get-range",
                "excel-set-range", "Core.Excel.CreateSheet", "Core.Excel.Create", "Core.Excel.Close",
                "Core.Excel.InsertRow", "Core.Excel.SetFormula", "Core.Excel.SetStyle"}));
}

}  // namespace
}  // namespace kv::nodes::excel

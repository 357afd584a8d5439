// The handle table: descriptors, cursor updates, closing and clearing.
#include "nodes/excel/handles.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace kv::nodes::excel {
namespace {

// Exercises the handle table through its free functions: workbooks are registered, their cursor is
// moved, and their descriptors are closed or cleared. The table is shared by the whole process, so
// both tests end with a clear that keeps their handles out of later tests. The first follows two
// handles from creation to a cleared table, and the second feeds cell texts to the cursor and
// checks how they split into column and row.
TEST(ExcelHandlesTest, RegistersIndependentWorkbooks) {
  ClearHandles();
  auto a = CreateExcelHandle(lib::xlsx::Workbook::New());
  auto b = CreateExcelHandle(lib::xlsx::Workbook::New());
  EXPECT_NE(a, b);
  EXPECT_TRUE(RE2::FullMatch(a, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")) << a;
  EXPECT_NE(GetExcelHandle(a).value()->File.get(), GetExcelHandle(b).value()->File.get());
  EXPECT_EQ(GetActiveSheet(a), "Sheet1");
  EXPECT_EQ(GetActiveCellText(a), "A1");
  EXPECT_EQ(GetExcelHandle("").error().text, "Handle not found");
  EXPECT_TRUE(SheetExist(a, "Sheet1"));
  EXPECT_FALSE(SheetExist(a, "sheet1"));

  // An empty argument keeps that half of the cursor: here the sheet stays and the cell moves, next
  // the reverse.
  ASSERT_TRUE(SetActiveCellAndSheet(a, "", "B7"));
  EXPECT_EQ(GetActiveSheet(a), "Sheet1");
  EXPECT_EQ(GetActiveCellText(a), "B7");
  // The workbook has no sheet "Data"; the cursor takes the name unchecked, so callers test
  // SheetExist first.
  ASSERT_TRUE(SetActiveCellAndSheet(a, "Data", ""));
  EXPECT_EQ(GetActiveSheet(a), "Data");
  EXPECT_EQ(GetActiveCellText(a), "B7");
  ASSERT_TRUE(SetActiveSheet(a, ""));
  EXPECT_EQ(GetActiveSheet(a), "Data");

  auto held = GetExcelHandle(a).value();
  ASSERT_TRUE(CloseExcel(a));
  EXPECT_EQ(GetExcelHandle(a).error().text, "Handle not found");
  EXPECT_EQ(CloseExcel(a).error().text, "Handle not found");
  EXPECT_EQ(SetActiveSheet(a, "x").error().text, "File descriptor not found");
  EXPECT_EQ(SetActiveCellAndSheet(a, "x", "A1").error().text, "File descriptor not found");
  EXPECT_EQ(held->File->SheetName(0), "Sheet1");  // a node still holding it keeps working

  ClearHandles();
  EXPECT_EQ(HandleCount(), 0u);
  EXPECT_FALSE(GetExcelHandle(b).has_value());
  ClearHandles();
}

TEST(ExcelHandlesTest, SplitsTheActiveCell) {
  auto id = CreateExcelHandle(lib::xlsx::Workbook::New());
  struct Case {
    std::string cell, column;
    long long row;
  } cases[] = {{"A1", "A", 1},   {"ab12", "ab", 12}, {"AB", "AB", -1}, {"12", "", 12},
               {"$A$1", "", -1}, {"A0", "A", 0},     {"A-1", "A", -1}, {"A99999999999999999999", "A", -1}};
  // A missing, negative or overflowing row number reads as -1, while "A0" gives 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    ASSERT_TRUE(SetActiveCellAndSheet(id, "", c.cell));
    auto got = GetActiveCell(id);
    EXPECT_EQ(got.column, c.column);
    EXPECT_EQ(got.row, c.row);
  }
  EXPECT_EQ(GetActiveCell("unknown").row, -1);
  ClearHandles();
}

}  // namespace
}  // namespace kv::nodes::excel

// Moving the cursor, writing values, formulas, tables and rows, deleting, and styling; and a round trip
// through the nodes and a file.
#include "nodes/excel/write.h"

#include <gtest/gtest.h>

#include "nodes/excel/delete.h"
#include "nodes/excel/excel_testing.h"
#include "nodes/excel/lifecycle.h"
#include "nodes/excel/read.h"
#include "nodes/excel/style.h"

namespace kv::nodes::excel {
namespace {

using namespace testing;

// The nodes find a workbook through a descriptor string, and the handles behind those strings live
// outside the fixture. They are cleared before and after each test, so a workbook left by one test
// cannot turn up in the next.
class ExcelWriteTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearHandles(); }
  void TearDown() override { ClearHandles(); }
};

// One workbook serves the whole table of moves; its first row has four cells and its second has
// one. From B9, "rowEnd" gives D9: row 9 is empty, so column D can only come from the four-cell
// first row. An unknown target is not an error and leaves the cursor at C7, while "specific-cell"
// stores the name as typed, so "b3" stays in lower case.
TEST_F(ExcelWriteTest, SetActiveCellMoves) {
  auto fd = Workbook({{"a", "b", "c", "d"}, {"x"}});
  struct Case {
    std::string from, target, want;  // want: the new active cell, or the failure
  } cases[] = {
      {"C7", "next", "D7"},
      {"Z3", "next", "AA3"},
      {"C7", "rowBegin", "A7"},
      {"C7", "nextRow", "A8"},
      {"C7", "up", "C6"},
      {"C7", "down", "C8"},
      {"B7", "previous", "A7"},
      {"B9", "rowEnd", "D9"},
      {"C7", "unknown", "C7"},
      {"C7", "specific-cell", "b3"},
      {"B1", "up", "Core.Excel.SetActiveCell.ErrSetActiveCell: Active cell is "},
      {"A5", "previous",
       "Core.Excel.SetActiveCell.ErrSetActiveCell: Set previous cell can not be applied to first column."},
  };
  // Each case sets its own starting cell, so the cases do not depend on their order. InCell is
  // "b3" throughout, but only the "specific-cell" case ends there.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " " + c.target);
    ASSERT_TRUE(SetActiveCellAndSheet(fd, "", c.from));
    auto out = RunExcel<SetActiveCellNode, SetActiveCellNodeConfig>(
        {{"InFileDescriptor", Ref(fd)}, {"InCell", Ref("b3")}, {"OptTarget", c.target}}, {{"id", "m"}});
    // A failed run is compared by its failure text and a successful one by the cursor it left,
    // which lets one column of the table hold both kinds of result.
    EXPECT_EQ(out ? GetActiveCellText(fd) : Failure(out), c.want);
    // The output can be read only after a successful run. The id check shows that the node passes
    // on message fields it does not use.
    if (out) {
      EXPECT_EQ(OutputJson(*out)["id"], "m");
    }
  }
  // A cell name needs its letters before its digits, so "3b" is refused even though "b3" was
  // accepted above.
  auto bad = RunExcel<SetActiveCellNode, SetActiveCellNodeConfig>(
      {{"InFileDescriptor", Ref(fd)}, {"InCell", Ref("3b")}, {"OptTarget", "specific-cell"}}, {});
  EXPECT_EQ(Failure(bad), "Core.Excel.SetActiveCell.ErrInvalidCell: The specified cell is not valid");
  // The end of a row is derived from the cells the sheet holds. With no rows there is no column to
  // move to, so the node reports a failure instead of picking one.
  auto empty = RunExcel<SetActiveCellNode, SetActiveCellNodeConfig>(
      {{"InFileDescriptor", Ref(Workbook({}))}, {"InCell", Ref("")}, {"OptTarget", "rowEnd"}}, {});
  EXPECT_EQ(Failure(empty), "Core.Excel.SetActiveCell.ErrSetActiveCell: The active sheet has no rows");
}

// The table pairs a value and a format with the text the cell then shows. For "bool" the word must
// match exactly: "true" gives TRUE, while "True" gives FALSE without an error. A "datetime" needs
// both date and time, so "2020-01-31" alone fails, as does a 30th of February. The format "_"
// counts as no selection and fails.
TEST_F(ExcelWriteTest, SetCellValueConvertsLiterals) {
  auto fd = Workbook({});
  struct Case {
    // Ref with one argument makes a literal; with "Message" it names a field of the incoming
    // message. That difference decides whether OptFormat applies: the reference to n delivers the
    // 7 from the message unconverted.
    nlohmann::json value;  // a value reference
    std::string format, want;
  } cases[] = {
      {Ref("12.5"), "number", "12.5"},
      {Ref("12.5"), "string", "12.5"},
      {Ref("abc"), "number", "Core.Excel.SetCellValue.ErrFormat: Value is not a number"},
      {Ref("True"), "bool", "FALSE"},
      {Ref("true"), "bool", "TRUE"},
      {Ref("2020-01-31 14:05"), "datetime", "1/31/20 14:05"},
      {Ref("2020-01-31"), "datetime",
       "Excel.SetCellValue.ErrDateType: Date should be in YYYY-MM-DD HH:MM format"},
      {Ref("2020-02-30 1:05"), "datetime",
       "Excel.SetCellValue.ErrDateType: Date should be in YYYY-MM-DD HH:MM format"},
      {Ref("n", "Message"), "string", "7"},
      {Ref("x"), "_", "Core.Excel.SetCellValue.ErrFormat: Cell format should be selected"},
  };
  // The same message, with n set to 7, goes into each run, but only the case that refers to n
  // reads it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump() + " " + c.format);
    fd = Workbook({});  // a fresh cell: a number written where a date was keeps the date's format
    auto out = RunExcel<SetCellValueNode, SetCellValueNodeConfig>({{"InFileDescriptor", Ref(fd)},
                                                                   {"InCell", Ref("B2")},
                                                                   {"InValue", c.value},
                                                                   {"OptTarget", "specific-cell"},
                                                                   {"OptFormat", c.format}},
                                                                  {{"n", 7}});
    // The helper gives the text as displayed, which is why the date case expects "1/31/20 14:05"
    // and not the number a spreadsheet keeps for a date.
    EXPECT_EQ(out ? testing::Cell(fd, "Sheet1", "B2") : Failure(out), c.want);
    // Writing to a specific cell also moves the cursor there. The active cell is checked only on
    // success, since a failed case makes no promise about it.
    if (out) {
      EXPECT_EQ(GetActiveCellText(fd), "B2");
    }
  }
  // Without the specific target the value goes to the active cell, which stays.
  ASSERT_TRUE(SetActiveCellAndSheet(fd, "", "C4"));
  // OptTarget is left out here, so InCell is ignored although it names A1: the value must land in
  // C4, the cell just made active.
  auto out = RunExcel<SetCellValueNode, SetCellValueNodeConfig>(
      {{"InFileDescriptor", Ref(fd)}, {"InCell", Ref("A1")}, {"InValue", Ref("v")}, {"OptFormat", "string"}},
      {});
  ASSERT_EQ(Failure(out), "ok");
  EXPECT_EQ(testing::Cell(fd, "Sheet1", "C4"), "v");
  EXPECT_EQ(GetActiveCellText(fd), "C4");
  // With the specific target InCell is used, and "4C" fails because its digits come before its
  // letters. The expected text quotes the name exactly as it was given.
  auto bad = RunExcel<SetCellValueNode, SetCellValueNodeConfig>({{"InFileDescriptor", Ref(fd)},
                                                                 {"InCell", Ref("4C")},
                                                                 {"InValue", Ref("v")},
                                                                 {"OptTarget", "specific-cell"},
                                                                 {"OptFormat", "string"}},
                                                                {});
  EXPECT_EQ(Failure(bad), "Excel.SetCelllValue.InvalidCell: invalid cell name \"4C\"");
}

// Numbers a double cannot carry reach the sheet with every digit, alone or inside a value written as text.
TEST_F(ExcelWriteTest, SetRangeKeepsNumbersADoubleCannotCarry) {
  auto fd = Workbook({});
  // The message goes in as raw JSON text. Built as a nlohmann::json value, the 30-digit integer
  // would already be rounded to a double, and 1e400 lies beyond the range of a double, so the
  // digits would be lost before the node ran.
  auto out = runtime::testing::RunNode<SetRangeNode, SetRangeNodeConfig>(
      {{"InFileDescriptor", Ref(fd)},
       {"InStartCell", Ref("A1")},
       {"InTable", Ref("t", "Message")},
       {"OptTarget", "specific-cell"}},
      R"({"t":{"columns":["big","deep"],"rows":[{"big":123456789012345678901234567890,"deep":{"n":1e400}}]}})");
  ASSERT_EQ(Failure(out), "ok");
  // OptHeader is off, so the column names are not written and the first data row lands on the
  // start cell itself.
  EXPECT_EQ(testing::Cell(fd, "Sheet1", "A1"), "123456789012345678901234567890");
  // An object inside a row is written into its cell as JSON text, and the number in it must keep
  // its original spelling.
  EXPECT_EQ(testing::Cell(fd, "Sheet1", "B1"), R"({"n":1e400})");
}

// The first half writes a table into one workbook, the second inserts rows into another. Within
// each half the steps build on the cells and the cursor left by the steps before them.
TEST_F(ExcelWriteTest, SetRangeAndInsertRow) {
  auto fd = Workbook({});
  // The second row has a null x and no y at all, to cover values that give a cell nothing to show.
  nlohmann::json table = {{"columns", {"x", "y"}}, {"rows", {{{"x", 1}, {"y", "a"}}, {{"x", nullptr}}}}};
  // The start cell is given in lower case and still addresses B2. With the header on, the names
  // take row 2 and the two data rows take rows 3 and 4.
  auto out = RunExcel<SetRangeNode, SetRangeNodeConfig>({{"InFileDescriptor", Ref(fd)},
                                                         {"InStartCell", Ref("b2")},
                                                         {"InTable", Ref("t", "Message")},
                                                         {"OptTarget", "specific-cell"},
                                                         {"OptHeader", true}},
                                                        {{"t", table}});
  ASSERT_EQ(Failure(out), "ok");
  EXPECT_EQ(testing::Cell(fd, "Sheet1", "B2"), "x");
  EXPECT_EQ(testing::Cell(fd, "Sheet1", "C2"), "y");
  EXPECT_EQ(testing::Cell(fd, "Sheet1", "B3"), "1");
  EXPECT_EQ(testing::Cell(fd, "Sheet1", "C3"), "a");
  // A null leaves its cell empty, but its row still counts, as the cursor shows next.
  EXPECT_EQ(testing::Cell(fd, "Sheet1", "B4"), "");
  // The cursor ends in the start column just below the table: start row 2, plus one header row,
  // plus two data rows, gives B5. A following write to the active cell therefore continues under
  // the table.
  EXPECT_EQ(GetActiveCellText(fd), "B5");
  // A plain string in place of an object with columns and rows is rejected as a table.
  auto bad = RunExcel<SetRangeNode, SetRangeNodeConfig>(
      {{"InFileDescriptor", Ref(fd)}, {"InStartCell", Ref("A1")}, {"InTable", Ref("t", "Message")}},
      {{"t", "text"}});
  EXPECT_EQ(Failure(bad), "Core.Excel.SetRange.ErrTable: Message parse error");
  // Setting the cursor directly does not check the cell name, which makes it possible to store
  // "7", a row without a column. The node notices only when it needs the column letters for its
  // start cell.
  ASSERT_TRUE(SetActiveCellAndSheet(fd, "", "7"));
  auto no_letters = RunExcel<SetRangeNode, SetRangeNodeConfig>({{"InFileDescriptor", Ref(fd)},
                                                                {"InStartCell", Ref("")},
                                                                {"InTable", Ref("t", "Message")},
                                                                {"OptTarget", "active-cell"}},
                                                               {{"t", table}});
  EXPECT_EQ(Failure(no_letters), "Core.Excel.SetRange.ErrStartCell: Start cell has no column letters");

  auto sheet = Workbook({{"First Name", "Age"}, {"Ada", "36"}});
  // Each call inserts at row 2 with header matching on; only the row, the target and
  // ContinueOnError vary. The row travels in the message because it is an object, not a literal.
  auto insert = [&](const nlohmann::json& row, const std::string& target, bool coe = false) {
    return Failure(RunExcel<InsertRowNode, InsertRowNodeConfig>({{"InFileDescriptor", Ref(sheet)},
                                                                 {"InRowNumber", Ref("2")},
                                                                 {"InRow", Ref("r", "Message")},
                                                                 {"OptTarget", target},
                                                                 {"OptHeader", true},
                                                                 {"ContinueOnError", coe}},
                                                                {{"r", row}}));
  };
  // Row keys are matched to the header cells and not by position: "first_name" finds "First Name"
  // and "AGE" finds "Age". The new row takes row 2, Ada moves down to row 3, and the cursor ends
  // on A3, the row after the inserted one.
  EXPECT_EQ(insert({{"first_name", "Bob"}, {"AGE", 7}}, "specific-row"), "ok");
  EXPECT_EQ(testing::Cell(sheet, "Sheet1", "A2"), "Bob");
  EXPECT_EQ(testing::Cell(sheet, "Sheet1", "B2"), "7");
  EXPECT_EQ(testing::Cell(sheet, "Sheet1", "A3"), "Ada");
  EXPECT_EQ(GetActiveCellText(sheet), "A3");
  // A key spelled like the header, with its space, finds no column, unlike "first_name" above. The
  // cell name is then the bare row number, "2", and the write fails on it.
  EXPECT_EQ(insert({{"First Name", "Cy"}}, "specific-row"), "Core.Excel.InsertRow: invalid cell name \"2\"");
  // ContinueOnError is on and the failure still comes through, because the target is checked
  // before that option applies.
  EXPECT_EQ(insert({{"x", 1}}, "_", true), "Core.Excel.InsertRow.ErrTarget: Target can not be empty");
  EXPECT_EQ(insert("text", "specific-row"), "Core.Excel.InsertRow.ErrInput: Invalid row data");
}

// The steps share one workbook and each expects the cells as the earlier ones left them, so they
// cannot be reordered. The rows differ in length, which gives the columns and the last row
// distinct contents to recognise after a shift.
TEST_F(ExcelWriteTest, Deletes) {
  auto rows = std::vector<std::vector<std::string>>{
      {"A1", "B1", "C1", "D1", "E1"}, {"A2", "B2", "C2", "D2", "E2"}, {"A3", "B3"}, {"A4"}};
  auto fd = Workbook(rows);
  auto del_cell = [&](const std::string& target, const std::string& cell, bool coe = false) {
    return Failure(RunExcel<DeleteCellNode, DeleteCellNodeConfig>({{"InFileDescriptor", Ref(fd)},
                                                                   {"InCell", Ref(cell)},
                                                                   {"OptTarget", target},
                                                                   {"ContinueOnError", coe}},
                                                                  {}));
  };
  EXPECT_EQ(del_cell("specific-cell", "2B"),
            "Core.Excel.DeleteCell.ErrCell: The specified cell is not valid");
  // Deleting a cell only empties it: B3 keeps its own text and does not move up into B2.
  EXPECT_EQ(del_cell("specific-cell", "B2"), "ok");
  EXPECT_EQ(testing::Cell(fd, "Sheet1", "B2"), "");
  EXPECT_EQ(testing::Cell(fd, "Sheet1", "B3"), "B3");
  // As with row insertion, a missing target fails even with ContinueOnError on.
  EXPECT_EQ(del_cell("", "B2", true), "Core.Excel.DeleteCell.ErrTarget: Target can not be empty");

  auto del_col = [&](const std::string& target, const std::string& col) {
    return Failure(RunExcel<DeleteColumnNode, DeleteColumnNodeConfig>(
        {{"InFileDescriptor", Ref(fd)}, {"InColumn", Ref(col)}, {"OptTarget", target}}, {}));
  };
  // A column is named by letters alone, so a full cell name such as "A1" is refused.
  EXPECT_EQ(del_col("specific-column", "A1"),
            "Core.Excel.DeleteColumn.ErrColumn: The specified column is not valid");
  // Deleting a column closes the gap: what was in D1 is now in C1, and E2 has moved to D2.
  EXPECT_EQ(del_col("specific-column", "C"), "ok");
  EXPECT_EQ(testing::Cell(fd, "Sheet1", "C1"), "D1");
  EXPECT_EQ(testing::Cell(fd, "Sheet1", "D2"), "E2");
  // The active cell "7" has no letters, so there is no active column to delete.
  ASSERT_TRUE(SetActiveCellAndSheet(fd, "", "7"));
  EXPECT_EQ(del_col("active", ""), "Core.Excel.DeleteColumn.ErrCell: Active cell column can not be found");

  auto del_row = [&](const std::string& target, long long n, bool coe = false) {
    return Failure(RunExcel<DeleteRowNode, DeleteRowNodeConfig>({{"InFileDescriptor", Ref(fd)},
                                                                 {"InRowNumber", Ref(std::to_string(n))},
                                                                 {"OptTarget", target},
                                                                 {"ContinueOnError", coe}},
                                                                {}));
  };
  // Four rows exist, so the last is row 4 and A3 must survive. The row number 0 is accepted
  // because this target does not use it.
  EXPECT_EQ(del_row("last-row", 0), "ok");
  EXPECT_EQ(testing::Cell(fd, "Sheet1", "A4"), "");
  EXPECT_EQ(testing::Cell(fd, "Sheet1", "A3"), "A3");
  // Removing the first row shifts the others up, so A1 now shows the text that was in A2.
  EXPECT_EQ(del_row("first-row", 0), "ok");
  EXPECT_EQ(testing::Cell(fd, "Sheet1", "A1"), "A2");
  // This is the counterpart of the "7" above: "AB" has letters but no row number, so no active row
  // can be found.
  ASSERT_TRUE(SetActiveCellAndSheet(fd, "", "AB"));
  EXPECT_EQ(del_row("active-row", 0), "Core.Excel.DeleteRow.ErrRow: No active row");
  // For a specific row, 0 is treated as a number not given, while -2 is reported as an invalid
  // one; the two have different error codes.
  EXPECT_EQ(del_row("specific-row", 0),
            "Core.Excel.DeleteRow.ErrCell: Row Number can not be empty if specific cell selected");
  EXPECT_EQ(del_row("specific-row", -2), "Core.Excel.DeleteRow.ErrRow: invalid row number -2");
  // With ContinueOnError on, this call ends in "ok", where the same call to the cell node above
  // fails.
  EXPECT_EQ(del_row("", 0, true), "ok");
}

// StyleText is tested first by itself, then the node applies a style to a range. The comparison is
// by text, so the order of the keys matters too.
TEST_F(ExcelWriteTest, SetStyle) {
  SetStyleNodeConfig c;
  c.OptFont = "_";
  c.OptBold = true;
  // The font "_" means none was chosen and leaves out the family. Bold and italic are written even
  // when false, while underline appears only when it is on.
  EXPECT_EQ(StyleText(c, ""), R"({"font":{"bold":true,"italic":false}})");
  c.OptFont = "Arial";
  c.OptBold = false;
  c.OptItalic = true;
  c.OptUnderline = true;
  // The size arrives as the text "12" but must come out as a bare JSON number, and the underline
  // flag becomes the word "single".
  EXPECT_EQ(StyleText(c, "12"),
            R"({"font":{"bold":false,"italic":true,"family":"Arial","size":12,"underline":"single"}})");

  auto fd = Workbook({{"x"}});
  auto style = [&](const std::string& from, const std::string& to, const std::string& size,
                   const std::string& width) {
    return Failure(RunExcel<SetStyleNode, SetStyleNodeConfig>({{"InFileDescriptor", Ref(fd)},
                                                               {"InFromCell", Ref(from)},
                                                               {"IntoCell", Ref(to)},
                                                               {"OptFont", "Arial"},
                                                               {"OptSize", Ref(size)},
                                                               {"OptWidth", Ref(width)},
                                                               {"OptBold", true}},
                                                              {}));
  };
  // The range is given in lower case and covers B2 to D4. Width belongs to whole columns, so B, C
  // and D become 20 wide, while E, just outside, still reads 0, meaning no width was set.
  EXPECT_EQ(style("b2", "d4", "12", "20"), "ok");
  auto& wb = *GetExcelHandle(fd).value()->File;
  EXPECT_EQ(*wb.ColumnWidth("Sheet1", "B"), 20);
  EXPECT_EQ(*wb.ColumnWidth("Sheet1", "D"), 20);
  EXPECT_EQ(*wb.ColumnWidth("Sheet1", "E"), 0);
  // C3 lies inside the range and D4 is its last corner, so together they show that the style
  // reaches beyond the first cell. A1 is outside and must stay unstyled.
  EXPECT_TRUE(wb.CellFont("Sheet1", "C3")->bold);
  EXPECT_EQ(wb.CellFont("Sheet1", "D4")->family, "Arial");
  EXPECT_FALSE(wb.CellFont("Sheet1", "A1")->bold);
  // Searching backwards from position 0 can match only at the very start, so this checks the error
  // code and leaves the detail after it open.
  EXPECT_EQ(style("A1", "A1", "abc", "").rfind("Core.Excel.SetStyle.StyleProperties: ", 0), 0u);
  EXPECT_EQ(style("A1", "A1", "", "wide"),
            "Core.Excel.SetStyle.InvalidSize: invalid width \"wide\": not a number");
  EXPECT_EQ(style("", "A1", "", ""), "Excel.InvalidCell: The specified cell is not valid");
}

// The order is create, write, save, forget, reopen and read. What the last checks see must
// therefore have come through the file.
TEST_F(ExcelWriteTest, RoundTripThroughAFile) {
  auto dir = runtime::testing::FreshTestDir();
  auto path = (dir / "round.xlsx").string();
  auto created = RunExcel<CreateExcelNode, CreateExcelNodeConfig>(
      {{"InPath", Ref(path)}, {"OutFileDescriptor", Ref("fd", "Message")}}, {});
  ASSERT_EQ(Failure(created), "ok");
  std::string fd = OutputJson(*created)["fd"];
  nlohmann::json table = {{"columns", {"Name", "Qty"}},
                          {"rows", {{{"Name", "a"}, {"Qty", 2}}, {{"Name", "b"}, {"Qty", 3}}}}};
  ASSERT_EQ(Failure(RunExcel<SetRangeNode, SetRangeNodeConfig>({{"InFileDescriptor", Ref(fd)},
                                                                {"InStartCell", Ref("A1")},
                                                                {"InTable", Ref("t", "Message")},
                                                                {"OptHeader", true}},
                                                               {{"t", table}})),
            "ok");
  // The header is in row 1 and the quantities 2 and 3 are in B2 and B3, so B4 is the first free
  // cell under the column it sums.
  ASSERT_EQ(
      Failure(RunExcel<SetFormulaNode, SetFormulaNodeConfig>(
          {{"InFileDescriptor", Ref(fd)}, {"InTargetCell", Ref("B4")}, {"InFormula", Ref("SUM(B2:B3)")}},
          {})),
      "ok");
  // An empty formula is refused, and the one already in B4 must stay, because it is read back at
  // the end.
  EXPECT_EQ(Failure(RunExcel<SetFormulaNode, SetFormulaNodeConfig>(
                {{"InFileDescriptor", Ref(fd)}, {"InTargetCell", Ref("B4")}, {"InFormula", Ref("")}}, {})),
            "Core.Excel.SetFormula.ErrFileDescriptor: Empty Formula");
  // No new path is needed, since the workbook was created with one; the file opened below is that
  // same path.
  ASSERT_EQ(Failure(RunExcel<SaveNode, SaveNodeConfig>(
                {{"InFileDescriptor", Ref(fd)}, {"InSaveFilePath", Ref("")}}, {})),
            "ok");
  // Without this the workbook would still be held in memory. Dropping the handles also makes the
  // old descriptor useless, so fd is assigned again after opening.
  ClearHandles();

  auto opened = RunExcel<OpenNode, OpenNodeConfig>(
      {{"InPath", Ref(path)}, {"OutFileDescriptor", Ref("fd", "Message")}}, {});
  ASSERT_EQ(Failure(opened), "ok");
  fd = OutputJson(*opened)["fd"];
  auto range = RunExcel<GetRangeNode, GetRangeNodeConfig>({{"InFileDescriptor", Ref(fd)},
                                                           {"InFromCell", Ref("")},
                                                           {"InToCell", Ref("")},
                                                           {"OutRange", Ref("t", "Message")},
                                                           {"OptTarget", "all-range"},
                                                           {"OptHeaders", true}},
                                                          {});
  ASSERT_EQ(Failure(range), "ok");
  // Quantities were written as the numbers 2 and 3 but are read back as text. Row 4, which holds
  // only the formula, is not among the rows.
  EXPECT_EQ(OutputJson(*range)["t"],
            nlohmann::json::parse(
                R"({"columns":["Name","Qty"],"rows":[{"Name":"a","Qty":"2"},{"Name":"b","Qty":"3"}]})"));
  EXPECT_EQ(GetExcelHandle(fd).value()->File->GetCellFormula("Sheet1", "B4").value(), "SUM(B2:B3)");
}

}  // namespace
}  // namespace kv::nodes::excel

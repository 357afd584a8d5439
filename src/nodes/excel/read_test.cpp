// Reading cells, columns, rows and ranges.
#include "nodes/excel/read.h"

#include <gtest/gtest.h>

#include "nodes/excel/excel_testing.h"
#include "nodes/excel/lifecycle.h"

namespace kv::nodes::excel {
namespace {

using namespace testing;

// Runs the four reading nodes against small sheets and compares the whole result as one string, so
// a wrong value and an unexpected failure show up in the same check. A test gets a descriptor from
// Workbook, passes it with a JSON config to RunExcel, and turns the outcome into either the dumped
// output or the failure text. The active cell and active sheet are kept with the descriptor
// between runs, so the calls inside a test build on one another and cannot be reordered freely.
// The cursor checks in the row test depend on this the most.
class ExcelReadTest : public ::testing::Test {
 protected:
  // Cleared before as well as after, so a test starts without open handles even when something
  // that ran earlier left some behind.
  void SetUp() override { ClearHandles(); }
  void TearDown() override { ClearHandles(); }
};

TEST_F(ExcelReadTest, GetCellValueReadsTheActiveSheet) {
  auto fd = Workbook({{"a", "b"}, {"c", "d"}});
  // The second sheet holds a different text at the same address, B2, so the answer tells which
  // sheet was read. The first lookup below still gives "d", which shows that adding a sheet does
  // not make it the active one.
  ASSERT_TRUE(GetExcelHandle(fd).value()->File->AddSheet("Other"));
  ASSERT_TRUE(GetExcelHandle(fd).value()->File->SetCellString("Other", "B2", "other"));
  auto get = [&](const std::string& target, const std::string& cell) {
    auto out = RunExcel<GetCellValueNode, GetCellValueNodeConfig>({{"InFileDescriptor", Ref(fd)},
                                                                   {"InCell", Ref(cell)},
                                                                   {"OutValue", Ref("v", "Message")},
                                                                   {"OptTarget", target}},
                                                                  {{"id", "m"}});
    return out ? OutputJson(*out)["v"].get<std::string>() : Failure(out);
  };
  // Lower-case letters are accepted in an address. Z9 lies outside the two by two block and reads
  // as empty text, not as a failure.
  EXPECT_EQ(get("specific-cell", "b2"), "d");
  EXPECT_EQ(get("specific-cell", "Z9"), "");
  EXPECT_EQ(get("specific-cell", ""),
            "Core.Excel.GetCellValue.ErrCell: Cell can not be empty if specific cell selected");
  // Unlike the empty cell above, which the node rejects with its own code, a malformed address
  // gets past that check and fails in the lookup, hence the different prefix.
  EXPECT_EQ(get("specific-cell", "2B"), "Excel.GetCellValue.GetExcelErrCellType: invalid cell name \"2B\"");
  ASSERT_TRUE(SetActiveCellAndSheet(fd, "", "B2"));
  // With "active-cell" the empty InCell is no error, because the address comes from the handle.
  EXPECT_EQ(get("active-cell", ""), "d");
  // Changing the sheet keeps the active address: B2 is now read from "Other".
  ASSERT_TRUE(SetActiveSheet(fd, "Other"));
  EXPECT_EQ(get("active-cell", ""), "other");
  auto none = RunExcel<GetCellValueNode, GetCellValueNodeConfig>(
      {{"InFileDescriptor", Ref("nope")}, {"InCell", Ref("A1")}, {"OutValue", Ref("v", "Message")}}, {});
  // The config leaves OptTarget out as well, yet the unknown descriptor is what gets reported.
  EXPECT_EQ(Failure(none), "Core.Excel.GetCellValue.ErrFileDescriptor: Excel file not found");
}

TEST_F(ExcelReadTest, GetColumnListsEveryRow) {
  auto fd = Workbook({{"h1", "h2"}, {"1", "2"}, {"3"}, {"5", "6"}});
  auto get = [&](const std::string& id, const std::string& target, const std::string& col) {
    auto out = RunExcel<GetColumnNode, GetColumnNodeConfig>({{"InFileDescriptor", Ref(id)},
                                                             {"InColumn", Ref(col)},
                                                             {"OutColumn", Ref("c", "Message")},
                                                             {"OptTarget", target}},
                                                            {});
    return out ? OutputJson(*out)["c"].dump() : Failure(out);
  };
  // Row 3 has one cell, so column B has a gap there. It is filled with "" and not skipped, which
  // keeps list index 2 matched to row 3.
  EXPECT_EQ(get(fd, "specific-column", "B"), R"(["h2","2","","6"])");
  EXPECT_EQ(get(fd, "specific-column", "A1"),
            "Core.Excel.GetColumn.InvalidColumn: The specified column is not valid");
  // An unknown target is not a failure here; it yields null, the same output as the sheet without
  // rows in the last check.
  EXPECT_EQ(get(fd, "other", "B"), "null");
  // The setter accepts "12", an address without column letters, so the node itself has to notice
  // the empty column when it uses the active one.
  ASSERT_TRUE(SetActiveCellAndSheet(fd, "", "12"));
  EXPECT_EQ(get(fd, "active-column", ""), "Core.Excel.GetColumn.GetActiveCell: Active Column is Empty!");
  EXPECT_EQ(get(Workbook({}), "specific-column", "B"), "null");
}

TEST_F(ExcelReadTest, GetRowWalksTheSheet) {
  auto fd = Workbook({{"First Name", "Age"}, {"Ada", "36"}, {"Bob"}, {"Cy", "7", "extra"}});
  // The row number travels as text, and the default 0 means "not given" for the targets that do
  // not need it.
  auto get = [&](const std::string& target, bool header, long long number = 0, bool jsonify = false) {
    auto out = RunExcel<GetRowNode, GetRowNodeConfig>({{"InFileDescriptor", Ref(fd)},
                                                       {"InRowNumber", Ref(std::to_string(number))},
                                                       {"OutRow", Ref("row", "Message")},
                                                       {"OutRowNumber", Ref("n", "Message")},
                                                       {"OptTarget", target},
                                                       {"OptHeader", header},
                                                       {"OptJsonify", jsonify}},
                                                      {});
    if (!out) return Failure(out);
    auto msg = OutputJson(*out);
    return msg["row"].dump() + " " + msg["n"].dump();
  };
  // "next-row" reads the row the cursor is on and then moves down. Starting at A2 the runs return
  // rows 2, 3 and 4; the run on row 5 finds nothing, gives null with the number 5, and still moves
  // on to A6.
  ASSERT_TRUE(SetActiveCellAndSheet(fd, "", "A2"));
  EXPECT_EQ(get("next-row", true), R"({"Age":"36","First Name":"Ada"} 2)");
  // Bob's row is shorter than the header row, so Age is filled with "". In the next row "extra"
  // sits in column 3, which has no header, and is dropped.
  EXPECT_EQ(get("next-row", true), R"({"Age":"","First Name":"Bob"} 3)");
  EXPECT_EQ(get("next-row", true), R"({"Age":"7","First Name":"Cy"} 4)");
  EXPECT_EQ(get("next-row", true), "null 5");
  EXPECT_EQ(GetActiveCellText(fd), "A6");
  ASSERT_TRUE(SetActiveCellAndSheet(fd, "", "A1"));
  // The cursor does not skip the header row: from A1 it returns the names mapped to themselves.
  // "first-row" with OptHeader does skip it and answers with row 2.
  EXPECT_EQ(get("next-row", true), R"({"Age":"Age","First Name":"First Name"} 1)");
  // Jsonify rewrites the names and leaves the values alone: "First Name" becomes "first_name",
  // while "Ada" keeps its capital.
  EXPECT_EQ(get("first-row", true, 0, true), R"({"age":"36","first_name":"Ada"} 2)");
  EXPECT_EQ(get("first-row", false), R"({"A":"First Name","B":"Age"} 1)");
  // Without headers the keys are column letters, so the third cell that was dropped above appears
  // as "C".
  EXPECT_EQ(get("last-row", false), R"({"A":"Cy","B":"7","C":"extra"} 4)");
  EXPECT_EQ(get("specific-row", false, 10),
            "Core.Excel.GetRow.GetExcelRows: The specific row size is larger than excel row size");
  // A negative number and zero fail with different codes: zero counts as a missing number, -3 as
  // an invalid one.
  EXPECT_EQ(get("specific-row", false, -3),
            "Core.Excel.GetRow.GetExcelRows: Invalid Row Number. It should be larger than 0");
  EXPECT_EQ(get("specific-row", false, 0),
            "Core.Excel.GetRow.ErrCell: Row number can not be empty or zero if specific row selected");
  EXPECT_EQ(get("specific-row", false, 3), R"({"A":"Bob"} 3)");
  // "specific-row" leaves the cursor on the row it read, without the extra step that "next-row"
  // takes.
  EXPECT_EQ(GetActiveCellText(fd), "A3");
  ASSERT_TRUE(SetActiveCellAndSheet(fd, "", "A1"));
  // "previous-row" reads first and then moves up, with no stop at the top: row 1 is returned and
  // the cursor goes to row 0, then row 0 gives null and the cursor ends at A-1.
  EXPECT_EQ(get("previous-row", false), R"({"A":"First Name","B":"Age"} 1)");
  EXPECT_EQ(get("previous-row", false), "null 0");
  EXPECT_EQ(GetActiveCellText(fd), "A-1");
  EXPECT_EQ(get("unknown", false), "null 0");
  // "_" counts as an empty target, and the failure comes through although ContinueOnError is set.
  auto empty_target = RunExcel<GetRowNode, GetRowNodeConfig>(
      {{"InFileDescriptor", Ref(fd)}, {"OptTarget", "_"}, {"ContinueOnError", true}}, {});
  EXPECT_EQ(Failure(empty_target), "Core.Excel.GetRow.ErrTarget: Target can not be empty");
}

TEST_F(ExcelReadTest, GetRangeCutsTheSheet) {
  // The row of "b" has two cells, so ranges that include its third column show how a gap is
  // filled.
  auto fd = Workbook(
      {{"Name", "Unit Price", "Qty"}, {"a", "1", "2"}, {"b", "3"}, {"c", "5", "6"}, {"d", "7", "8"}});
  // The cases pin the edges of a range. An empty to cell extends C4 down column C to the last row,
  // 5. Rows past the end fail, but columns past the end are padded with "" and named by letter, as
  // D and E are. A range whose from row is below its to row keeps its columns and has null rows,
  // whereas reversed columns fail.
  struct Case {
    std::string name, target, from, to;
    bool headers = false, jsonify = false;
    std::string want;
  } cases[] = {
      {"all with headers", "all-range", "", "", true, false,
       R"({"columns":["Name","Unit Price","Qty"],"rows":[{"Name":"a","Qty":"2","Unit Price":"1"},{"Name":"b","Qty":"","Unit Price":"3"},{"Name":"c","Qty":"6","Unit Price":"5"},{"Name":"d","Qty":"8","Unit Price":"7"}]})"},
      {"all, jsonified", "all-range", "", "", true, true,
       R"({"columns":["name","unit_price","qty"],"rows":[{"name":"a","qty":"2","unit_price":"1"},{"name":"b","qty":"","unit_price":"3"},{"name":"c","qty":"6","unit_price":"5"},{"name":"d","qty":"8","unit_price":"7"}]})"},
      {"B2 to C3", "specific-range", "B2", "C3", false, false,
       R"({"columns":["B","C"],"rows":[{"B":"1","C":"2"},{"B":"3","C":""}]})"},
      {"B2 to C3 with headers", "specific-range", "B2", "C3", true, false,
       R"({"columns":["Unit Price","Qty"],"rows":[{"Qty":"2","Unit Price":"1"},{"Qty":"","Unit Price":"3"}]})"},
      {"from C4 on", "specific-range", "C4", "", false, false,
       R"({"columns":["C"],"rows":[{"C":"6"},{"C":"8"}]})"},
      {"beyond the rows", "specific-range", "C1", "E10", false, false,
       "Excel.GetRange.RowsValues: Row values out of bounds!"},
      {"beyond the columns", "specific-range", "C1", "E5", true, false,
       R"({"columns":["Qty","D","E"],"rows":[{"D":"","E":"","Qty":"2"},{"D":"","E":"","Qty":""},{"D":"","E":"","Qty":"6"},{"D":"","E":"","Qty":"8"}]})"},
      {"upside down", "specific-range", "A5", "B2", false, false, R"({"columns":["A","B"],"rows":null})"},
      {"bad from", "specific-range", "5A", "B2", false, false,
       "Core.Excel.GetRange.ErrInvalidCell for From Cell: The specified cell is not valid"},
      {"bad to", "specific-range", "A1", "B", false, false,
       "Core.Excel.GetRange.ErrInvalidCell for To Cell: The specified cell is not valid"},
      {"other target without cells", "x", "", "", false, false,
       "Excel.GetRange.GetExcelHandle: From Column property can not be empty"},
      {"columns reversed", "specific-range", "D1", "A2", false, false,
       "Excel.GetRange.GetExcelHandle: From Column property can not be right of the To Column property"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = RunExcel<GetRangeNode, GetRangeNodeConfig>({{"InFileDescriptor", Ref(fd)},
                                                           {"InFromCell", Ref(c.from)},
                                                           {"InToCell", Ref(c.to)},
                                                           {"OutRange", Ref("t", "Message")},
                                                           {"OptTarget", c.target},
                                                           {"OptHeaders", c.headers},
                                                           {"OptJsonify", c.jsonify}},
                                                          {{"id", "m"}});
    // The dump sorts object keys, so "Qty" precedes "Unit Price" inside a row, while the columns
    // list keeps the order of the sheet.
    EXPECT_EQ(out ? OutputJson(*out)["t"].dump() : Failure(out), c.want);
  }
  auto empty = RunExcel<GetRangeNode, GetRangeNodeConfig>({{"InFileDescriptor", Ref(Workbook({}))},
                                                           {"InFromCell", Ref("")},
                                                           {"InToCell", Ref("")},
                                                           {"OutRange", Ref("t", "Message")},
                                                           {"OptTarget", "all-range"},
                                                           {"OptJsonify", true}},
                                                          {});
  // Failure gives "ok" for a successful run; asserting it first stops the test before an outcome
  // without a value is dereferenced.
  ASSERT_EQ(Failure(empty), "ok");
  // A sheet without rows gives empty lists for both parts, not the null rows of the upside-down
  // case.
  EXPECT_EQ(OutputJson(*empty)["t"].dump(), R"({"columns":[],"rows":[]})");
}

TEST_F(ExcelReadTest, ReadsAWorkbookOfAnotherProducer) {
  auto out =
      RunExcel<OpenNode, OpenNodeConfig>({{"InPath", Ref(SourceFile("src/lib/xlsx/testdata/foreign.xlsx"))},
                                          {"OutFileDescriptor", Ref("fd", "Message")}},
                                         {});
  ASSERT_EQ(Failure(out), "ok");
  std::string fd = OutputJson(*out)["fd"];
  auto range = RunExcel<GetRangeNode, GetRangeNodeConfig>({{"InFileDescriptor", Ref(fd)},
                                                           {"InFromCell", Ref("")},
                                                           {"InToCell", Ref("")},
                                                           {"OutRange", Ref("t", "Message")},
                                                           {"OptTarget", "all-range"},
                                                           {"OptHeaders", true}},
                                                          {});
  ASSERT_EQ(Failure(range), "ok");
  // The ages arrive as text, "45.5" with its fraction, like the cells written by the tests above.
  EXPECT_EQ(
      OutputJson(*range)["t"].dump(),
      R"({"columns":["Name","Age"],"rows":[{"Age":"36","Name":"Ada Lovelace"},{"Age":"45.5","Name":"Grace"}]})");
}

}  // namespace
}  // namespace kv::nodes::excel

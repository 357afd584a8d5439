// Opening, creating, extending, switching, saving and closing workbooks, and dropping them at flow stop.
#include "nodes/excel/lifecycle.h"

#include <gtest/gtest.h>

#include "nodes/excel/excel_testing.h"
#include "nodes/excel/write.h"

namespace kv::nodes::excel {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Runs the lifecycle nodes from JSON configurations and compares their replies, their failures as
// "code: text", the handle table and the files on disk. The table is shared by the process, so the
// fixture clears it before and after a test, and handle counts start from zero. Paths point into a
// directory made fresh for the test, which is why a name counts as missing until the test creates
// it. Descriptors returned by one node are fed to the next, as a flow would do.
class ExcelLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearHandles();
    dir_ = runtime::testing::FreshTestDir();
  }
  void TearDown() override { ClearHandles(); }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  // excel-open of path; the descriptor, or "" with the failure in `failure`.
  std::string Open(const std::string& path, bool create, std::string* failure = nullptr) {
    // The path goes in as a literal, while the output reference names the message field "fd",
    // which is read back from the reply below.
    auto out = RunExcel<OpenNode, OpenNodeConfig>(
        {{"InPath", Ref(path)}, {"OutFileDescriptor", Ref("fd", "Message")}, {"OptCreate", create}},
        {{"id", "m"}});
    if (failure) *failure = Failure(out);
    // A reply without the field gives the same empty result as a failed run.
    return out ? OutputJson(*out).value("fd", "") : "";
  }
  fs::path dir_;
};

// None of the named files exists, so the cases show which branch the ending selects. "Report.XLSX"
// is refused because the comparison is case-sensitive, and "old.xls" gets the fixed text whatever
// the reader's reason was.
TEST_F(ExcelLifecycleTest, OpenChoosesByExtension) {
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"Report.XLSX", "Core.Excel.Open.ErrOpenFile: Unrecognized file extension"},
      {"data.csv", "Core.Excel.Open.ErrOpenFile: Unrecognized file extension"},
      {"old.xls", "Core.Excel.Open.ErrOpenFile: Failed to open excel file"},
      {"missing.xlsx",
       "Core.Excel.Open.ErrOpenFile: open " + Path("missing.xlsx") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string failure;
    Open(Path(c.name), false, &failure);
    EXPECT_EQ(failure, c.want);
  }
  std::string failure;
  // OptCreate is on here, yet the folder is refused: the option covers only a path that is not
  // found.
  fs::create_directory(Path("folder.xlsx"));
  Open(Path("folder.xlsx"), true, &failure);
  EXPECT_EQ(failure, "Core.Excel.Open.ErrOpenFile: open " + Path("folder.xlsx") + ": is a directory");
  Open("", false, &failure);
  EXPECT_EQ(failure, "Core.Excel.Open.ErrPath: The path can not be empty");
  // The failed opens must leave no handle behind.
  EXPECT_EQ(HandleCount(), 0u);
}

TEST_F(ExcelLifecycleTest, OpenWithCreateWritesNothingUntilSaved) {
  auto path = Path("report.xlsx");
  auto fd = Open(path, true);
  ASSERT_FALSE(fd.empty());
  // The new workbook exists only in memory so far.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(GetActiveSheet(fd), "Sheet1");
  // The empty save path makes the node use the path that opening gave to the new workbook.
  auto save =
      RunExcel<SaveNode, SaveNodeConfig>({{"InFileDescriptor", Ref(fd)}, {"InSaveFilePath", Ref("")}}, {});
  ASSERT_EQ(Failure(save), "ok");
  // Saving passes the message on, so the reply carries no output of its own.
  EXPECT_TRUE(save->is_none());
  EXPECT_TRUE(fs::exists(path));
  // The same path opened twice yields two separate handles; nothing is shared by file name.
  auto again = Open(path, false);
  EXPECT_NE(again, fd);
  EXPECT_EQ(HandleCount(), 2u);
}

TEST_F(ExcelLifecycleTest, OpenMakesTheFirstSheetActive) {
  auto fd = Open(SourceFile("src/lib/xlsx/testdata/foreign.xlsx"), false);
  ASSERT_FALSE(fd.empty());
  EXPECT_EQ(GetActiveSheet(fd), "Summary");  // the file marks Data as active
  EXPECT_EQ(GetActiveCellText(fd), "A1");
}

TEST_F(ExcelLifecycleTest, CreateRefusesExistingFilesAndFolders) {
  auto path = Path("new.xlsx");
  auto create = [&](const std::string& p, bool overwrite) {
    return RunExcel<CreateExcelNode, CreateExcelNodeConfig>(
        {{"InPath", Ref(p)}, {"OutFileDescriptor", Ref("fd", "Message")}, {"OptOverwrite", overwrite}}, {});
  };
  auto out = create(path, false);
  ASSERT_EQ(Failure(out), "ok");
  std::string fd = OutputJson(*out)["fd"];
  // Reading the file back shows that creation has already written it, without a save node.
  EXPECT_TRUE(lib::xlsx::Workbook::Open(path).has_value());
  EXPECT_EQ(GetActiveSheet(fd), "Sheet1");
  EXPECT_EQ(Failure(create(path, false)),
            "Excel.Create.ErrCreateExcelFile: The file you want to create is exsist");
  EXPECT_EQ(Failure(create(path, true)), "ok");
  // Overwriting is allowed in the next call, so the refusal comes from the folder check alone.
  fs::create_directories(Path("folder.xlsx"));
  EXPECT_EQ(Failure(create(Path("folder.xlsx"), true)),
            "Excel.Create.ErrCreateExcelFile: The file you want to create is exsist");
  EXPECT_EQ(Failure(create("", true)), "Core.Excel.Create.ErrCreateExcelFile: Path Can not be empty");
  // Searching from position 0 and expecting 0 compares just the prefix; the rest is the text of
  // the failed save.
  EXPECT_EQ(
      Failure(create(Path("no/such/dir.xlsx"), false)).rfind("Excel CreateExcel.ErrCreateExcelFile: ", 0),
      0u);
}

TEST_F(ExcelLifecycleTest, SheetsAreCreatedAndSwitched) {
  auto fd = Workbook({{"x"}});
  auto create = [&](const std::string& sheet, bool sw, bool coe = false) {
    return RunExcel<CreateSheetNode, CreateSheetNodeConfig>(
        {{"InFileDescriptor", Ref(fd)}, {"InSheet", Ref(sheet)}, {"OptSwitch", sw}, {"ContinueOnError", coe}},
        {});
  };
  // A cell other than A1 makes it visible whether a step keeps or resets the active cell.
  ASSERT_TRUE(SetActiveCellAndSheet(fd, "", "C5"));
  EXPECT_EQ(Failure(create("Data", false)), "ok");
  EXPECT_EQ(GetActiveSheet(fd), "Sheet1");
  EXPECT_EQ(Failure(create("Data", false)), "Core.Excel.CreateSheet.ErrSheet: Sheet 'Data' already exists");
  // The name differs only in case from an existing sheet: it passes the exact lookup, then the
  // insertion refuses it, hence the other text.
  EXPECT_EQ(Failure(create("data", false)),
            "Core.Excel.CreateSheet.ErrSheet: The sheet could not be created");
  // ContinueOnError is set, but the empty name is checked before that option applies, so the
  // failure still comes out.
  EXPECT_EQ(Failure(create("", false, true)), "Core.Excel.CreateSheet.ErrSheet: Sheet name can not be empty");
  EXPECT_EQ(Failure(create("More", true)), "ok");
  EXPECT_EQ(GetActiveSheet(fd), "More");
  // Creating with OptSwitch resets the cell from C5 to A1.
  EXPECT_EQ(GetActiveCellText(fd), "A1");

  auto sw = [&](const nlohmann::json& msg, const std::string& sheet, bool coe = false) {
    return RunExcel<SwitchSheetNode, SwitchSheetNodeConfig>(
        {{"InFileDescriptor", Ref(fd)}, {"InSheet", Ref(sheet)}, {"ContinueOnError", coe}}, msg);
  };
  // Set again because the previous step reset it; switching must now keep C5.
  ASSERT_TRUE(SetActiveCellAndSheet(fd, "", "C5"));
  EXPECT_EQ(Failure(sw({}, "Data")), "ok");
  EXPECT_EQ(GetActiveSheet(fd), "Data");
  EXPECT_EQ(GetActiveCellText(fd), "C5");
  EXPECT_EQ(Failure(sw({}, "Nope")), "Core.Excel.SwitchSheet.ErrSheet: Sheet does not exist");
  EXPECT_EQ(Failure(sw({}, "")), "Core.Excel.SwitchSheet.ErrSheet: Sheet can not be empty");
  // With ContinueOnError even an undecodable message passes on.
  auto bad = runtime::testing::RunNode<SwitchSheetNode, SwitchSheetNodeConfig>(
      {{"InFileDescriptor", Ref(fd)}, {"InSheet", Ref("Data")}, {"ContinueOnError", true}}, "not json");
  EXPECT_EQ(Failure(bad), "ok");
  // The same undecodable text without ContinueOnError gives the type's message code.
  auto bad2 = runtime::testing::RunNode<SwitchSheetNode, SwitchSheetNodeConfig>(
      {{"InFileDescriptor", Ref(fd)}, {"InSheet", Ref("Data")}}, "not json");
  EXPECT_EQ(Failure(bad2), "Core.Excel.SwitchSheet.ErrOnMessage: Message parse error");
}

TEST_F(ExcelLifecycleTest, SaveAndCloseFailures) {
  auto fd = Workbook({{"x"}});
  auto save = [&](const std::string& id, const nlohmann::json& path) {
    nlohmann::json cfg = {{"InFileDescriptor", Ref(id)}};
    // A null path leaves InSaveFilePath out of the configuration altogether, which is a different
    // case from a reference to an empty text.
    if (!path.is_null()) cfg["InSaveFilePath"] = path;
    return Failure(RunExcel<SaveNode, SaveNodeConfig>(cfg, {}));
  };
  // This workbook was not given a path, so saving without one has no destination.
  EXPECT_EQ(save(fd, Ref("")), "Core.Excel.Save.ErrSave: no path is defined for the workbook");
  EXPECT_EQ(save("", Ref("")), "Core.Excel.Save.ErrFileDescriptor: File descriptor can not be empty");
  EXPECT_EQ(save(fd, nullptr), "Core.ErrMsgObject: Empty message object");
  auto copy = Path("copy.xlsx");
  EXPECT_EQ(save(fd, Ref(copy)), "ok");
  EXPECT_EQ(lib::xlsx::Workbook::Open(copy).value()->GetCellValue("Sheet1", "A1").value(), "x");
  // Saving to a given path writes a copy and leaves the workbook without a path of its own.
  EXPECT_EQ(GetExcelHandle(fd).value()->File->Path(), "");

  auto close = [&](const std::string& id) {
    return Failure(RunExcel<CloseExcelNode, CloseExcelNodeConfig>({{"InFileDescriptor", Ref(id)}}, {}));
  };
  EXPECT_EQ(close(""), "Core.Excel.Close.ErrFileDescriptor: Empty excel file descriptor");
  EXPECT_EQ(close(fd), "ok");
  EXPECT_EQ(close(fd), "Core.Excel.Close.ErrFileDescriptor: Excel file descriptor does not exist");
  // The descriptor stays unusable after closing; the failure comes from the lookup, before the
  // missing path matters.
  EXPECT_EQ(save(fd, Ref("")), "Core.Excel.Save.ErrFileDescriptor: Excel file not found");
}

TEST_F(ExcelLifecycleTest, FlowStopDropsEveryWorkbookUnsaved) {
  auto path = Path("kept.xlsx");
  auto fd = Open(path, true);
  ASSERT_TRUE(GetExcelHandle(fd).value()->File->SetCellString("Sheet1", "A1", "saved"));
  ASSERT_EQ(Failure(RunExcel<SaveNode, SaveNodeConfig>(
                {{"InFileDescriptor", Ref(fd)}, {"InSaveFilePath", Ref("")}}, {})),
            "ok");
  // Changed in memory after the save, so the file still holds "saved".
  ASSERT_TRUE(GetExcelHandle(fd).value()->File->SetCellString("Sheet1", "A1", "unsaved"));
  Workbook({{"other"}});
  ASSERT_EQ(HandleCount(), 2u);
  // This node has not opened anything: its OnClose must still drop the workbook of excel-open and
  // the one made by the helper.
  CreateExcelNodeConfig cfg;
  CreateExcelNode node(cfg);
  ASSERT_TRUE(node.OnClose({}));
  EXPECT_EQ(HandleCount(), 0u);
  // Stopping a second time, with the table already empty, succeeds as well.
  ASSERT_TRUE(node.OnClose({}));
  // The file shows the last saved value, so dropping the handles wrote nothing.
  EXPECT_EQ(lib::xlsx::Workbook::Open(path).value()->GetCellValue("Sheet1", "A1").value(), "saved");
}

}  // namespace
}  // namespace kv::nodes::excel

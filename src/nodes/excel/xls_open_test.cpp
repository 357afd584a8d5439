// excel-open of legacy .xls files made by other programs: the converted workbook as the other nodes see
// it, and the errors for files that cannot be read.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "nodes/excel/excel_testing.h"
#include "nodes/excel/init.h"
#include "nodes/excel/lifecycle.h"
#include "nodes/excel/read.h"
#include "runtime/log.h"

namespace kv::nodes::excel {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Opens .xls files through the node and records what is logged meanwhile. The converter has to be
// installed before the first open, and the log sink refers to this object, so TearDown must remove
// it before the members it writes to are destroyed.
class XlsOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallXlsConverter();
    ClearHandles();
    dir_ = runtime::testing::FreshTestDir();
    runtime::SetLogSink([this](const runtime::LogLine& l) {
      std::lock_guard g(mu_);
      lines_.push_back(l.msg);
    });
  }
  void TearDown() override {
    runtime::SetLogSink({});
    ClearHandles();
  }
  // Returns the descriptor, or an empty string when opening fails. The optional failure argument
  // receives the error text, or "ok" on success.
  std::string Open(const std::string& path, std::string* failure = nullptr) {
    auto out = RunExcel<OpenNode, OpenNodeConfig>(
        {{"InPath", Ref(path)}, {"OutFileDescriptor", Ref("fd", "Message")}, {"OptCreate", false}},
        {{"id", "m"}});
    if (failure) *failure = Failure(out);
    return out ? OutputJson(*out).value("fd", "") : "";
  }
  // Takes the lock itself, so it must not be called with mu_ held: a std::mutex cannot be locked
  // twice by one thread.
  std::string Lines() {
    std::lock_guard g(mu_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }
  std::string Fixture(const std::string& name) { return SourceFile("src/lib/xls/testdata/" + name); }
  fs::path dir_;
  // Guards lines_, which the log sink fills and Lines reads.
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(XlsOpenTest, OpensALibreOfficeWorkbook) {
  std::string failure;
  auto fd = Open(Fixture("book.xls"), &failure);
  ASSERT_FALSE(fd.empty()) << failure;
  EXPECT_EQ(GetActiveSheet(fd), "Data");
  EXPECT_EQ(GetActiveCellText(fd), "A1");
  auto h = GetExcelHandle(fd);
  ASSERT_TRUE(h);
  // The hidden and the empty sheet are converted as well, and the order of the sheets is kept.
  EXPECT_EQ((*h)->File->SheetNames(), (std::vector<std::string>{"Data", "Texts", "Hidden", "Empty"}));
  EXPECT_TRUE(SheetExist(fd, "Texts"));
  auto get = RunExcel<GetCellValueNode, GetCellValueNodeConfig>(
      {{"InFileDescriptor", Ref(fd)}, {"InCell", Ref("B2")}, {"OutValue", Ref("v", "Message")}}, {});
  ASSERT_EQ(Failure(get), "ok");
  // The date cell is read through the node as text with year, month and day.
  EXPECT_EQ(OutputJson(*get).value("v", ""), "2019-03-04");
  EXPECT_EQ(testing::Cell(fd, "Texts", "A2"), "Привет мир");
  EXPECT_EQ(testing::Cell(fd, "Data", "A4"), "FormulaCol");

  // It has no path of its own: saving needs one.
  auto save =
      RunExcel<SaveNode, SaveNodeConfig>({{"InFileDescriptor", Ref(fd)}, {"InSaveFilePath", Ref("")}}, {});
  EXPECT_EQ(Failure(save).rfind("Core.Excel.Save.ErrSave: ", 0), 0u);
  auto copy = (dir_ / "copy.xlsx").string();
  // Once a path is given the same workbook can be saved, now as .xlsx. It is then read back with
  // the library directly, so the check does not depend on the open handle.
  save =
      RunExcel<SaveNode, SaveNodeConfig>({{"InFileDescriptor", Ref(fd)}, {"InSaveFilePath", Ref(copy)}}, {});
  ASSERT_EQ(Failure(save), "ok");
  EXPECT_EQ(lib::xlsx::Workbook::Open(copy).value()->GetCellValue("Data", "B10").value(),
            "Example(https://example.com/a?b=1)");
}

TEST_F(XlsOpenTest, UnreadableFilesFailAndSayWhyInTheLog) {
  // An .xlsx file is a zip package, so giving it the .xls name does not make it readable: it fails
  // in the same way as plain text.
  fs::copy_file(SourceFile("src/lib/xlsx/testdata/foreign.xlsx"), dir_ / "renamed.xls");
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the node opens the file.
  std::ofstream(dir_ / "notes.xls") << "not a workbook\n";
  struct Case {
    std::string path, logged;
  } cases[] = {
      {(dir_ / "renamed.xls").string(), "not a compound file"},
      {(dir_ / "notes.xls").string(), "not a compound file"},
      {Fixture("encrypted.xls"), "the workbook is encrypted (password protected)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string failure;
    EXPECT_EQ(Open(c.path, &failure), "");
    // The node gives the same message for the three files; only the log tells the reasons apart.
    EXPECT_EQ(failure, "Core.Excel.Open.ErrOpenFile: Failed to open excel file");
    // Logged lines pile up over the cases, so the search includes the path; otherwise the second
    // file could pass on the line of the first.
    EXPECT_NE(Lines().find("excel-open: open " + c.path + ": " + c.logged), std::string::npos) << Lines();
  }
  // A failed open must not leave a handle behind.
  EXPECT_EQ(HandleCount(), 0u);
}

}  // namespace
}  // namespace kv::nodes::excel

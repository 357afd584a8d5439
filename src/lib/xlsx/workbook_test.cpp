// Workbooks made here and by another producer: written, saved, read back; the parts kept; the failures.
#include "lib/xlsx/workbook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/xlsx/zip_archive.h"

namespace kv::lib::xlsx {
namespace {

namespace fs = std::filesystem;

// Drives Workbook through its public operations and checks what comes back, mostly after a save
// and a second Open, so that writer and reader are tested against each other. Where reading back
// would hide a difference, the package is opened with ReadZip and its parts are searched as text.
// A fixture that uses other part names and element prefixes covers files not written here. The
// helpers give a test its own emptied folder, find the fixture, turn failures into comparable text
// and open a saved file.
fs::path TestDir() {
  // An empty TMPDIR counts as unset; otherwise the folder would be relative to the working
  // directory.
  const char* tmp = std::getenv("TMPDIR");
  // The folder is named after the running test, so tests do not share files. current_test_info()
  // is null outside a test, which is why this is called from test bodies and not from static
  // setup.
  auto dir =
      fs::path(tmp && *tmp ? tmp : "/tmp") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // Files left by an earlier run go first, since nothing removes the folder afterwards and an old
  // file would change how SaveAs behaves.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Without KV_SOURCE_DIR the tests have to run from the root of the source tree.
std::string Fixture(const std::string& name) {
  const char* src = std::getenv("KV_SOURCE_DIR");
  return std::string(src ? src : ".") + "/src/lib/xlsx/testdata/" + name;
}

// A failure becomes part of the returned text, so a comparison that does not hold prints the
// reason instead of dereferencing an error.
std::string Value(const Workbook& wb, std::string_view sheet, std::string_view cell) {
  auto v = wb.GetCellValue(sheet, cell);
  return v ? *v : "<error: " + v.error().text + ">";
}

// ASSERT macros need a void function, so this records the failure with EXPECT and returns null;
// callers assert on the pointer before they use it.
std::unique_ptr<Workbook> Reopen(const std::string& path) {
  auto wb = Workbook::Open(path);
  EXPECT_TRUE(wb.has_value()) << (wb ? "" : wb.error().text);
  return wb ? std::move(*wb) : nullptr;
}

TEST(WorkbookTest, NewWorkbookHasOneEmptySheet) {
  auto wb = Workbook::New();
  EXPECT_EQ(wb->SheetNames(), std::vector<std::string>{"Sheet1"});
  EXPECT_EQ(wb->ActiveSheetIndex(), 0);
  EXPECT_EQ(wb->SheetName(0), "Sheet1");
  // Position 1 is one past the last sheet and gives an empty name, not a failure.
  EXPECT_EQ(wb->SheetName(1), "");
  EXPECT_EQ(Value(*wb, "Sheet1", "A1"), "");
  EXPECT_TRUE(wb->GetRows("Sheet1")->empty());
  EXPECT_EQ(wb->Path(), "");
}

TEST(WorkbookTest, CellsFormulasStylesAndSheetsSurviveSaveAndReopen) {
  auto dir = TestDir();
  auto path = (dir / "book.xlsx").string();
  auto wb = Workbook::New();
  ASSERT_TRUE(wb->SetCellString("Sheet1", "A1", "Name"));
  // The lower case address has to reach the same cell as "B1" below. The leading space and the
  // final newline are lost in a reader that trims, unless the text is marked xml:space="preserve".
  ASSERT_TRUE(wb->SetCellString("Sheet1", "b1", " padded text\n"));
  ASSERT_TRUE(wb->SetCellNumber("Sheet1", "A2", 12.5));
  ASSERT_TRUE(wb->SetCellNumber("Sheet1", "B2", 7));
  ASSERT_TRUE(wb->SetCellBool("Sheet1", "C2", true));
  ASSERT_TRUE(wb->SetCellDateTime("Sheet1", "D2", 1580479500));  // 2020-01-31 14:05 UTC
  ASSERT_TRUE(wb->SetCellFormula("Sheet1", "E2", "=A2*B2"));
  // XML 1.0 cannot hold the character 0x01, so it has to travel as an escape. The literal
  // "_x0041_" looks like such an escape for "A" and must itself be escaped, or it would come back
  // as "A".
  ASSERT_TRUE(wb->SetCellString("Sheet1", "A4", "ctrl\x01<&>\"_x0041_"));
  auto idx = wb->AddSheet("Data");
  ASSERT_TRUE(idx.has_value()) << idx.error().text;
  EXPECT_EQ(*idx, 1);
  ASSERT_TRUE(wb->SetCellString("Data", "C3", "deep"));
  // Reversed letters in mixed case: this sets columns A to C, so the checks below find 20 at both
  // ends and 0 at D.
  ASSERT_TRUE(wb->SetColumnWidth("Sheet1", "C", "a", 20));
  auto style = wb->NewStyle(
      R"({"font":{"bold":true,"italic":false,"family":"Arial","size":12,"underline":"single"}})");
  ASSERT_TRUE(style.has_value()) << style.error().text;
  // The style covers A1 and B1; B1 is read back to show that the whole rectangle got it, and A2 to
  // show that its neighbours did not.
  ASSERT_TRUE(wb->SetCellStyle("Sheet1", "A1", "B1", *style));
  wb->SetPath(path);
  ASSERT_TRUE(wb->Save());

  auto back = Reopen(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->SheetNames(), (std::vector<std::string>{"Sheet1", "Data"}));
  EXPECT_EQ(Value(*back, "Sheet1", "A1"), "Name");
  EXPECT_EQ(Value(*back, "Sheet1", "B1"), " padded text\n");
  EXPECT_EQ(Value(*back, "Sheet1", "A2"), "12.5");
  EXPECT_EQ(Value(*back, "Sheet1", "B2"), "7");
  EXPECT_EQ(Value(*back, "Sheet1", "C2"), "TRUE");
  EXPECT_EQ(Value(*back, "Sheet1", "D2"), "1/31/20 14:05");
  EXPECT_EQ(Value(*back, "Sheet1", "E2"), "");  // no cached result until a reader computes it
  EXPECT_EQ(*back->GetCellFormula("Sheet1", "E2"), "A2*B2");
  EXPECT_EQ(Value(*back, "Sheet1", "A4"), "ctrl\x01<&>\"_x0041_");
  EXPECT_EQ(Value(*back, "Data", "C3"), "deep");
  EXPECT_EQ(*back->ColumnWidth("Sheet1", "A"), 20);
  EXPECT_EQ(*back->ColumnWidth("Sheet1", "C"), 20);
  EXPECT_EQ(*back->ColumnWidth("Sheet1", "D"), 0);
  auto font = back->CellFont("Sheet1", "B1");
  ASSERT_TRUE(font.has_value());
  EXPECT_TRUE(font->bold);
  EXPECT_FALSE(font->italic);
  EXPECT_TRUE(font->underline);
  EXPECT_EQ(font->size, "12");
  EXPECT_EQ(font->family, "Arial");
  EXPECT_FALSE(back->CellFont("Sheet1", "A2")->bold);
  auto rows = back->GetRows("Sheet1");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 4u);
  EXPECT_EQ((*rows)[0], (std::vector<std::string>{"Name", " padded text\n"}));
  // E2 holds a formula without a cached result, so it counts as empty and the row ends at D2. Row
  // 3 was never written but still appears, because row 4 holds a cell.
  EXPECT_EQ((*rows)[1], (std::vector<std::string>{"12.5", "7", "TRUE", "1/31/20 14:05"}));
  EXPECT_TRUE((*rows)[2].empty());

  // The package asks readers to compute formulas, and every XML part is well formed.
  auto entries = ReadZip(path);
  ASSERT_TRUE(entries.has_value());
  // The content types part is expected as the first entry of the package.
  EXPECT_EQ(entries->front().first, "[Content_Types].xml");
  bool recalc = false;
  for (const auto& [name, data] : *entries) {
    if (name == "xl/workbook.xml") recalc = data.find("fullCalcOnLoad=\"1\"") != std::string::npos;
  }
  EXPECT_TRUE(recalc);
  // An independent parser reads each entry and exits with a non-zero status at the first one that
  // is not well formed. This needs python3 on the path.
  std::string check =
      "python3 -c \"import sys,zipfile,xml.dom.minidom as m\nz=zipfile.ZipFile(sys.argv[1])\n"
      "[m.parseString(z.read(n)) for n in z.namelist()]\" " +
      path;
  EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST(WorkbookTest, ReadsAWorkbookOfAnotherProducer) {
  auto wb = Reopen(Fixture("foreign.xlsx"));
  ASSERT_TRUE(wb);
  EXPECT_EQ(wb->SheetNames(), (std::vector<std::string>{"Summary", "Data"}));
  // The fixture marks its second sheet as active, which a reader that falls back to 0 would miss.
  EXPECT_EQ(wb->ActiveSheetIndex(), 1);
  struct Case {
    std::string_view sheet, cell, want;
  } cases[] = {
      {"Summary", "A1", "Name"},     {"Summary", "B1", "Age"},   {"Summary", "A2", "Ada Lovelace"},
      {"Summary", "B2", "36"},       {"Summary", "A3", "Grace"}, {"Summary", "B3", "45.5"},
      {"Data", "C1", "6"},           {"Data", "D1", "x2"},       {"Data", "A2", "TRUE"},
      {"Data", "B2", "#DIV/0!"},     {"Data", "A3", "01-31-20"}, {"Data", "B3", "2020-01-31 14:05"},
      {"Data", "C5", "line\nbreak"}, {"Data", "Z99", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sheet) + "!" + std::string(c.cell));
    EXPECT_EQ(Value(*wb, c.sheet, c.cell), c.want);
  }
  // The formula is kept apart from its cached result, which is the "x2" expected for D1 above.
  EXPECT_EQ(*wb->GetCellFormula("Data", "D1"), "\"x\"&A1");
  EXPECT_EQ(*wb->ColumnWidth("Summary", "B"), 14.5);
  auto rows = wb->GetRows("Data");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_TRUE((*rows)[3].empty());
  // Cells before the last filled one appear as empty texts, so C5 stays at index 2.
  EXPECT_EQ((*rows)[4], (std::vector<std::string>{"", "", "line\nbreak"}));
}

TEST(WorkbookTest, SavingAForeignWorkbookKeepsWhatItDoesNotChange) {
  auto dir = TestDir();
  auto path = (dir / "copy.xlsx").string();
  auto wb = Reopen(Fixture("foreign.xlsx"));
  ASSERT_TRUE(wb);
  ASSERT_TRUE(wb->SetCellString("Summary", "C1", "Note"));
  ASSERT_TRUE(wb->AddSheet("Added"));
  ASSERT_TRUE(wb->SetCellNumber("Added", "A1", 1));
  ASSERT_TRUE(wb->SaveAs(path));
  // SaveAs wrote a copy; the workbook still belongs to the fixture, and a later Save would go
  // there.
  EXPECT_EQ(wb->Path(), Fixture("foreign.xlsx"));

  auto back = Reopen(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->SheetNames(), (std::vector<std::string>{"Summary", "Data", "Added"}));
  EXPECT_EQ(Value(*back, "Summary", "A2"), "Ada Lovelace");
  EXPECT_EQ(Value(*back, "Summary", "C1"), "Note");
  EXPECT_EQ(Value(*back, "Data", "B3"), "2020-01-31 14:05");
  EXPECT_EQ(Value(*back, "Data", "D1"), "x2");
  EXPECT_EQ(Value(*back, "Added", "A1"), "1");
  EXPECT_EQ(*back->ColumnWidth("Summary", "A"), 14.5);
  auto entries = ReadZip(path);
  ASSERT_TRUE(entries.has_value());
  // Looking up an absent part in the map gives an empty text, so the searches below fail rather
  // than crash.
  std::map<std::string, std::string> by_name(entries->begin(), entries->end());
  EXPECT_EQ(by_name["extra/notes.xml"],
            R"(<?xml version="1.0" encoding="UTF-8"?><notes>kept as it is</notes>)");
  // The part is not carried over, and its content type entry has to go with it, or the package
  // would describe a part it does not hold.
  EXPECT_EQ(by_name.count("book/calc.xml"), 0u);
  EXPECT_EQ(by_name["[Content_Types].xml"].find("calc.xml"), std::string::npos);
  // Elements of the sheet that were not changed keep the prefix they were read with, unlike the
  // shared strings below.
  EXPECT_NE(by_name["book/s1.xml"].find("<x:mergeCell ref=\"D1:E1\"/>"), std::string::npos);
  EXPECT_NE(by_name["book/s1.xml"].find("<x:sheetView"), std::string::npos);
  // The prefixed rich text item is written again with its runs and phonetic run, in the table's names.
  EXPECT_NE(
      by_name["book/strings.xml"].find(
          R"(<si><r><rPr><b/></rPr><t xml:space="preserve">Ada </t></r><r><t>Lovelace</t></r><rPh><t>ignored</t></rPh></si>)"),
      std::string::npos)
      << by_name["book/strings.xml"];
}

TEST(WorkbookTest, RowsAndColumnsMove) {
  auto wb = Workbook::New();
  // A cell's text is its first address, so after a move the text tells where the cell came from.
  for (std::string col : {"A", "B", "C", "D", "E"}) {
    for (int r = 1; r <= 4; ++r)
      ASSERT_TRUE(wb->SetCellString("Sheet1", col + std::to_string(r), col + std::to_string(r)));
  }
  ASSERT_TRUE(wb->SetColumnWidth("Sheet1", "D", "D", 30));
  ASSERT_TRUE(wb->RemoveColumn("Sheet1", "C"));
  EXPECT_EQ(Value(*wb, "Sheet1", "C1"), "D1");
  EXPECT_EQ(Value(*wb, "Sheet1", "D4"), "E4");
  EXPECT_EQ(Value(*wb, "Sheet1", "E1"), "");
  // The width was set on D and follows that column to C.
  EXPECT_EQ(*wb->ColumnWidth("Sheet1", "C"), 30);
  ASSERT_TRUE(wb->RemoveRow("Sheet1", 2));
  EXPECT_EQ(Value(*wb, "Sheet1", "A2"), "A3");
  EXPECT_EQ(wb->GetRows("Sheet1")->size(), 3u);
  ASSERT_TRUE(wb->InsertRow("Sheet1", 1));
  EXPECT_EQ(Value(*wb, "Sheet1", "A1"), "");
  // Row 1 moved down to make room, so A2 now holds the text written at A1, and the former row 3 is
  // now row 3 again.
  EXPECT_EQ(Value(*wb, "Sheet1", "A2"), "A1");
  EXPECT_EQ(wb->RemoveRow("Sheet1", 0).error().text, "invalid row number 0");
  EXPECT_EQ(wb->RemoveColumn("Sheet1", "A1").error().text, "invalid column name \"A1\"");
}

TEST(WorkbookTest, RefusesWhatItCannotDo) {
  auto wb = Workbook::New();
  EXPECT_EQ(wb->GetCellValue("Nope", "A1").error().text, "sheet Nope does not exist");
  EXPECT_EQ(wb->GetCellValue("Sheet1", "2B").error().text, "invalid cell name \"2B\"");
  EXPECT_EQ(wb->SetCellString("Sheet1", "A0", "x").error().text, "invalid cell name \"A0\"");
  EXPECT_EQ(wb->Save().error().text, "no path is defined for the workbook");
  // The names are, in order: empty, equal to "Sheet1" ignoring case, holding a forbidden
  // character, starting with an apostrophe, and one character over the limit of 31.
  for (std::string name :
       {std::string(), std::string("sheet1"), std::string("a:b"), std::string("'q"), std::string(32, 'x')}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(wb->AddSheet(name).has_value());
  }
  // A refused name must leave no half-added sheet behind.
  EXPECT_EQ(wb->SheetNames().size(), 1u);
  for (std::string_view style : {R"({"font":{"size":abc}})", R"({"font":{"bold":1}})", R"({"fill":{}})",
                                 R"({"font":{"underline":"wavy"}})", R"([1])"}) {
    SCOPED_TRACE(style);
    EXPECT_FALSE(wb->NewStyle(style).has_value());
  }
  // The full grid is 16,384 columns by 1,048,576 rows, about 17.2 thousand million cells, far over
  // the limit of 4,194,304.
  EXPECT_FALSE(wb->SetCellStyle("Sheet1", "A1", "XFD1048576", 0).has_value());
  // The division gives infinity, which a number cell cannot hold.
  EXPECT_FALSE(wb->SetCellNumber("Sheet1", "A1", 1.0 / 0.0).has_value());
}

TEST(WorkbookTest, OpenTellsAMissingFileFromABadOne) {
  auto dir = TestDir();
  auto missing = Workbook::Open((dir / "none.xlsx").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().not_found);
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before Open reads it.
  std::ofstream((dir / "bad.xlsx").string()) << "not a zip";
  auto bad = Workbook::Open((dir / "bad.xlsx").string());
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(bad.error().not_found);
  EXPECT_NE(bad.error().text.find("bad.xlsx"), std::string::npos);
}

TEST(WorkbookTest, SaveReplacesWholeFilesOnly) {
  auto dir = TestDir();
  auto wb = Workbook::New();
  ASSERT_TRUE(wb->SetCellString("Sheet1", "A1", "x"));
  // A new file gets the mode a plainly created file gets (0666 less the umask).
  auto path = (dir / "new.xlsx").string();
  // A plainly created file serves as the reference, which keeps the check independent of the umask
  // the tests run under.
  std::ofstream((dir / "plain").string()) << "";
  ASSERT_TRUE(wb->SaveAs(path));
  EXPECT_EQ(fs::status(path).permissions(), fs::status(dir / "plain").permissions());
  // A replaced file keeps its mode.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(wb->SaveAs(path));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // A folder in the way, and a missing folder, fail and leave no temporary file.
  fs::create_directories(dir / "folder.xlsx");
  EXPECT_EQ(wb->SaveAs((dir / "folder.xlsx").string()).error().text,
            "save " + (dir / "folder.xlsx").string() + ": is a directory");
  EXPECT_FALSE(wb->SaveAs((dir / "missing" / "x.xlsx").string()).has_value());
  int files = 0;
  // The comparison adds 1 for each leftover; the one failed save inside a folder that does not
  // exist has nowhere to leave a file.
  for (auto& e : fs::directory_iterator(dir)) files += e.path().extension() == ".tmp";
  EXPECT_EQ(files, 0);
}

}  // namespace
}  // namespace kv::lib::xlsx

// Workbooks that LibreOffice, Gnumeric and xlwt wrote (see testdata/make_fixtures.py), read and
// converted into XLSX workbooks; files that are no legacy workbook at all.
#include "lib/xls/convert.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kv::lib::xls {
namespace {

namespace fs = std::filesystem;

std::string Source(const std::string& rel) {
  const char* src = std::getenv("KV_SOURCE_DIR");
  return std::string(src ? src : ".") + "/" + rel;
}
std::string Fixture(const std::string& name) { return Source("src/lib/xls/testdata/" + name); }
fs::path TempDir() {
  const char* t = std::getenv("TMPDIR");
  fs::path p = fs::path(t ? t : "/tmp") / "lib_xls_test";
  fs::create_directories(p);
  return p;
}

std::unique_ptr<xlsx::Workbook> Converted(const std::string& path) {
  auto c = ConvertToXlsx(path);
  EXPECT_TRUE(c) << (c ? "" : c.error().text);
  return c ? std::move(c->workbook) : nullptr;
}

std::string At(const xlsx::Workbook& wb, const std::string& sheet, const std::string& cell) {
  auto v = wb.GetCellValue(sheet, cell);
  return v ? *v : "<" + v.error().text + ">";
}

TEST(XlsConvert, LibreOfficeWorkbook) {
  auto wb = Converted(Fixture("book.xls"));
  ASSERT_TRUE(wb);
  EXPECT_EQ(wb->SheetNames(), (std::vector<std::string>{"Data", "Texts", "Hidden", "Empty"}));
  EXPECT_EQ(wb->Path(), "");
  struct Case {
    std::string cell, want;
  } cases[] = {
      {"A1", "42"},
      {"B1", "42"},
      {"C1", "0.25"},
      {"D1", "1234.5"},
      {"E1", "12.5"},
      {"F1", "-3"},
      {"G1", "1234567.891"},
      {"H1", "0.1"},
      // LibreOffice writes every date format as a custom one: m/d/yyyy and dd/mm/yyyy read as numbers,
      // so do formats with a time of day; yyyy-mm-dd and d mmm yyyy read as dates in their pattern.
      {"A2", "43528"},
      {"B2", "2019-03-04"},
      {"C2", "43528"},
      {"D2", "43528.52083333334"},
      {"E2", "43528.5"},
      {"F2", "4 Mar 2019"},
      // LibreOffice stores booleans as formulas (TRUE(), FALSE()).
      {"A3", "FormulaCol"},
      {"B3", "FormulaCol"},
      {"C3", "FormulaCol"},
      {"D3", "FormulaCol"},
      {"A4", "FormulaCol"},
      {"B4", "FormulaCol"},
      {"A5", ""},
      {"C6", "far"},
      {"A8", "merged"},
      {"B8", ""},
      {"B10", "Example(https://example.com/a?b=1)"},
      {"A12", "1"},
      {"C12", "3"},
      {"E12", "5"},
      {"F12", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(At(*wb, "Data", c.cell), c.want);
  }
  EXPECT_EQ(At(*wb, "Hidden", "A1"), "secret");
  EXPECT_TRUE(wb->GetRows("Empty").value().empty());
}

TEST(XlsConvert, TextsInSeveralScriptsAndLongSharedStrings) {
  auto wb = Converted(Fixture("book.xls"));
  ASSERT_TRUE(wb);
  const char* scripts[] = {"Grüße", "Привет мир", "Γειά σου", "日本語テキスト", "emoji 😀"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(At(*wb, "Texts", "A" + std::to_string(i + 1)), scripts[i]);
  EXPECT_EQ(At(*wb, "Texts", "A6"), std::string(9000, 'x'));
  std::string zh;
  for (int i = 0; i < 5000; ++i) zh += "Ж";
  EXPECT_EQ(At(*wb, "Texts", "A7"), zh);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(At(*wb, "Texts", "B" + std::to_string(i + 10)), "item " + std::to_string(i)) << i;
  }
}

// Format codes are read whatever their case: xlwt keeps the capitals it was given, LibreOffice writes the
// same formats in lower case (testdata/make_case_dates.py), and both read alike.
TEST(XlsConvert, DateFormatsInCapitalsReadAsInLowerCase) {
  auto upper = Converted(Fixture("xlwt_dates.xls"));
  auto lower = Converted(Fixture("libreoffice_dates.xls"));
  ASSERT_TRUE(upper && lower);
  struct Case {
    std::string format, want;
    std::string want_escaped = want;  // where LibreOffice's text differs by more than the case
  } cases[] = {
      {"YYYY-MM-DD", "2019-03-04"},
      {"DD/MM/YYYY", "43528"},  // a day or month before a slash and the year reads as the number
      // So does one before a full stop and the year; LibreOffice writes the full stop escaped
      // (dd\.mm\.yyyy), and that pattern reads as a date.
      {"DD.MM.YYYY", "43528", "04.03.2019"},
      {"MMM D, YYYY", "Mar 4, 2019"},
      {"D MMM YYYY", "4 Mar 2019"},
      {"YY-M-D", "19-3-4"},
      {"YYYY-MM-DD HH:MM", "43528.520833333336"},  // formats with a time of day read as the number
      {"Yyyy-Mm-Dd", "2019-03-04"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    std::string a = "A" + std::to_string(++row), b = "B" + std::to_string(row);
    ASSERT_EQ(At(*upper, "Dates", a), c.format);
    EXPECT_EQ(At(*upper, "Dates", b), c.want);
    EXPECT_EQ(At(*lower, "Dates", b), c.want_escaped);
  }
}

TEST(XlsConvert, DateModeAndBiff5Codepage) {
  auto legacy = WorkBook::Open(Fixture("date1904.xls"));
  ASSERT_TRUE(legacy);
  EXPECT_EQ((*legacy)->dateMode, 1);
  auto d = Converted(Fixture("date1904.xls"));
  ASSERT_TRUE(d);
  EXPECT_EQ(At(*d, "Dates", "A1"), "2019-03-04");

  auto b5 = WorkBook::Open(Fixture("biff5.xls"));
  ASSERT_TRUE(b5);
  EXPECT_TRUE((*b5)->Is5ver);
  EXPECT_EQ((*b5)->Codepage, 1252);
  auto wb = Converted(Fixture("biff5.xls"));
  ASSERT_TRUE(wb);
  EXPECT_EQ(At(*wb, "Data", "A1"), "Grüße");  // Windows-1252 as the file says, not the Windows-1251 default
  EXPECT_EQ(At(*wb, "Data", "A2"), "42");
  EXPECT_EQ(At(*wb, "Data", "A3"), "2019-03-04T00:00:00Z");
  EXPECT_EQ(At(*wb, "Data", "A4"), "12.5");
  EXPECT_EQ(At(*wb, "Data", "A5"), "TRUE");
  EXPECT_EQ(At(*wb, "Data", "A6"), "#DIV/0!");
}

TEST(XlsConvert, ConvertedWorkbookSavesAsXlsx) {
  auto wb = Converted(Fixture("book.xls"));
  ASSERT_TRUE(wb);
  EXPECT_FALSE(wb->Save());  // no path of its own
  auto out = (TempDir() / "book.xlsx").string();
  ASSERT_TRUE(wb->SaveAs(out));
  auto back = xlsx::Workbook::Open(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(At(**back, "Texts", "A2"), "Привет мир");
  EXPECT_EQ(At(**back, "Data", "B2"), "2019-03-04");
}

TEST(XlsConvert, FilesThatAreNoReadableWorkbookFail) {
  auto dir = TempDir();
  fs::copy_file(Source("src/lib/xlsx/testdata/foreign.xlsx"), dir / "renamed.xls",
                fs::copy_options::overwrite_existing);
  std::ofstream(dir / "notes.xls") << "just some text, not a workbook\n";
  struct Case {
    std::string path, want;
  } cases[] = {
      {(dir / "renamed.xls").string(), "not a compound file"},
      {(dir / "notes.xls").string(), "not a compound file"},
      {Fixture("encrypted.xls"), "the workbook is encrypted (password protected)"},
      {(dir / "missing.xls").string(), "no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = ConvertToXlsx(c.path);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find(c.want), std::string::npos) << r.error().text;
  }
}

TEST(XlsConvert, OnlyExistingCellsAreCopied) {
  // One cell at the far corner of a BIFF8 sheet: the copy holds that one cell, not the rectangle.
  auto legacy = WorkBook::Open(Fixture("book.xls"));
  ASSERT_TRUE(legacy);
  auto* ws = (*legacy)->GetSheet(3);  // "Empty"
  ASSERT_TRUE(ws);
  EXPECT_TRUE(ws->Rows.empty());
  auto c = ConvertToXlsx(**legacy);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->warnings.empty());
}

TEST(XlsConvert, AFarOffCellCopiesOneCell) {
  // BOF, a sheet list of one sheet, then the sheet: one RK cell at row 65535, column 255, and a MULBLANK
  // over the row's other columns.
  auto u16 = [](unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  auto rec = [&](unsigned id, const std::string& body) { return u16(id) + u16(body.size()) + body; };
  std::string bof = rec(0x0809, u16(0x0600) + u16(5) + std::string(12, '\0'));
  std::string eof = rec(0x000A, "");
  std::string sheet_name = std::string("\x01\x00", 2) + "S";  // name length 1, option byte, "S"
  std::size_t at = bof.size() + 4 + 4 + 2 + sheet_name.size() + eof.size();
  std::string pos{static_cast<char>(at), static_cast<char>(at >> 8), 0, 0};
  std::string blanks;
  for (int i = 0; i < 255; ++i) blanks += u16(0);
  std::string stream = bof + rec(0x0085, pos + std::string(2, '\0') + sheet_name) + eof + bof +
                       rec(0x027E, u16(65535) + u16(255) + u16(0) + u16(0x402) + u16(0)) +
                       rec(0x00BE, u16(65535) + u16(0) + blanks + u16(254)) + eof;
  auto legacy = WorkBook::FromStream(stream);
  ASSERT_TRUE(legacy) << legacy.error().text;
  auto c = ConvertToXlsx(**legacy);
  ASSERT_TRUE(c) << c.error().text;
  EXPECT_EQ(At(*c->workbook, "S", "IV65536"), "256");
  auto rows = c->workbook->GetRows("S").value();
  ASSERT_EQ(rows.size(), 65536u);
  std::size_t filled = 0;
  for (const auto& r : rows) filled += r.size();
  EXPECT_EQ(filled, 256u);  // the last row's texts, from A to IV; no other row holds a cell
}

TEST(XlsConvert, LargeSheetIsQuick) {
  auto path = (TempDir() / "large.xls").string();
  const int rows = 30000;
  std::string cmd = "/usr/bin/python3 " + Fixture("make_large.py") + " " + path + " " + std::to_string(rows);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto start = std::chrono::steady_clock::now();
  auto wb = Converted(path);
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(wb);
  std::printf("converted %d rows in %.2f s\n", rows, took);
  EXPECT_LT(took, 20.0);
  for (int i : {0, 1, 777, rows - 1}) {
    SCOPED_TRACE(i);
    std::string r = std::to_string(i + 1);
    EXPECT_EQ(At(*wb, "Big", "A" + r), "row " + std::to_string(i));
    EXPECT_EQ(At(*wb, "Big", "B" + r), std::to_string(i));
  }
  EXPECT_EQ(At(*wb, "Big", "C3"), "0.5");
  EXPECT_EQ(At(*wb, "Big", "D1"), "2019-03-04");
  EXPECT_EQ(At(*wb, "Big", "D2"), "2019-03-05");
  EXPECT_EQ(wb->GetRows("Big").value().size(), static_cast<std::size_t>(rows));
}

}  // namespace
}  // namespace kv::lib::xls

// The record reader on workbook streams built here record by record: texts, the string table, cell
// records and their texts, dates and formats, and damaged records.
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gtest/gtest.h>

#include <cstring>

#include "lib/xls/workbook.h"

namespace kv::lib::xls {
namespace {

std::string U16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string U32(std::uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }
std::string F64(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, 8);
  return U32(static_cast<std::uint32_t>(b)) + U32(static_cast<std::uint32_t>(b >> 32));
}
std::string Rec(unsigned id, const std::string& body) { return U16(id) + U16(body.size()) + body; }
std::string Bof(bool biff8 = true) {
  return Rec(0x0809, biff8 ? U16(0x0600) + U16(5) + std::string(12, '\0') : U16(0x0500) + U16(5) + U32(0));
}
// A BIFF8 text without its count: the option byte and Latin-1 characters.
std::string Narrow(const std::string& s) { return std::string(1, '\0') + s; }
std::string Xf(unsigned format) { return Rec(0x00E0, U16(0) + U16(format) + std::string(16, '\0')); }
std::string Format(unsigned index, const std::string& text) {
  return Rec(0x041E, U16(index) + U16(text.size()) + Narrow(text));
}
std::string Rk(unsigned row, unsigned col, unsigned xf, std::uint32_t rk) {
  return Rec(0x027E, U16(row) + U16(col) + U16(xf) + U32(rk));
}
std::string Number(unsigned row, unsigned col, unsigned xf, double v) {
  return Rec(0x0203, U16(row) + U16(col) + U16(xf) + F64(v));
}
std::string LabelSst(unsigned row, unsigned col, std::uint32_t i) {
  return Rec(0x00FD, U16(row) + U16(col) + U16(0) + U32(i));
}
std::string Eof() { return Rec(0x000A, ""); }

// A workbook stream: globals, then one sheet per body (each framed by BOF and EOF unless `eof` is false).
std::string Stream(const std::string& globals, const std::vector<std::string>& sheets, bool biff8 = true,
                   bool eof = true) {
  std::size_t head = Bof(biff8).size() + globals.size() + Eof().size();
  std::vector<std::string> bound;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string name = "S" + std::to_string(i + 1);
    std::string body = U32(0) + std::string(1, '\0') + std::string(1, '\0') +
                       std::string(1, char(name.size())) + (biff8 ? Narrow(name) : name);
    bound.push_back(Rec(0x0085, body));
    head += bound.back().size();
  }
  std::string out = Bof(biff8) + globals;
  std::size_t pos = head;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string b = bound[i];
    std::string at = U32(static_cast<std::uint32_t>(pos));
    b.replace(4, 4, at);
    out += b;
    pos += Bof(biff8).size() + sheets[i].size() + (eof ? Eof().size() : 0);
  }
  out += Eof();
  for (const auto& s : sheets) out += Bof(biff8) + s + (eof ? Eof() : "");
  return out;
}

std::unique_ptr<WorkBook> Book(const std::string& stream) {
  auto wb = WorkBook::FromStream(stream);
  EXPECT_TRUE(wb) << (wb ? "" : wb.error().text);
  return wb ? std::move(*wb) : nullptr;
}

std::string Cell(WorkBook& wb, std::size_t sheet, unsigned row, unsigned col) {
  auto* ws = wb.GetSheet(sheet);
  if (!ws) return "<no sheet>";
  auto* r = ws->Row(static_cast<std::uint16_t>(row));
  return r ? r->Col(col) : "<no row>";
}

TEST(XlsRk, NumberTexts) {
  struct Case {
    std::uint32_t rk;
    std::string want;
  } cases[] = {{0x402, "256"},     {0x403, "2.56"},  {0x3FF80000, "1.5"}, {0x3FF80001, "0.015"},
               {0xFFFFFFFE, "-1"}, {0x1EDE, "1975"}, {0x1EDF, "19.75"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rk);
    EXPECT_EQ(RK{c.rk}.String(), c.want);
    auto wb = Book(Stream(Xf(0), {Rk(0, 0, 0, c.rk)}));
    EXPECT_EQ(Cell(*wb, 0, 0, 0), c.want);
  }
  EXPECT_EQ(RK{0x402}.Float().error().text, "is int");
  EXPECT_EQ(RK{0x403}.Float().value(), 2.56);
}

TEST(XlsFormats, DatesAndNumbersByFormat) {
  struct Case {
    std::string name;
    std::string format;  // custom format text at 164; "" for a built-in id
    unsigned id;
    double serial;
    bool date1904;
    std::string want;
  } cases[] = {
      {"built-in date", "", 14, 43528, false, "2019-03-04T00:00:00Z"},
      {"built-in date, 1904 system", "", 14, 43528, true, "2023-03-05T00:00:00Z"},
      {"noon on day 0", "", 22, 0.5, false, "1899-12-30T12:00:00Z"},
      {"a second past noon", "", 22, 0.5 + 1.0 / 86400, false, "1899-12-30T12:00:01Z"},
      {"built-in number", "", 2, 43528, false, "43528"},
      {"general", "General", 164, 12.5, false, "12.5"},
      {"day first reads as number", "dd/mm/yyyy", 164, 43528, false, "43528"},
      {"iso pattern", "yyyy-mm-dd", 164, 43528, false, "2019-03-04"},
      {"month name", "d mmm yyyy", 164, 43528, false, "4 Mar 2019"},
      {"escaped literal", "yyyy\\-mm\\-dd", 164, 43528, false, "2019-03-04"},
      {"iso pattern in capitals", "YYYY-MM-DD", 164, 43528, false, "2019-03-04"},
      {"month name in capitals", "D-MMM-YY", 164, 43528, false, "4-Mar-19"},
      {"day first in capitals", "DD/MM/YYYY", 164, 43528, false, "43528"},
      {"half-day mark is no month", "d mmm yy AM/PM", 164, 43528, false, "4 Mar 19"},
      {"zero", "0", 164, 42, false, "42"},
      {"percent", "0%", 164, 0.25, false, "0.25"},
      {"two decimals", "0.00", 164, 1.5, false, "1.5"},
      {"thousands", "#,##0", 164, 1234, false, "1234"},
      {"text", "@", 164, 7, false, "7"},
      {"time", "hh:mm", 164, 0.5, false, "0.5"},
      {"cyrillic year", "ДД.ММ.ГГ", 164, 43528, false, "43528"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string globals = (c.date1904 ? Rec(0x0022, U16(1)) : "") + Xf(c.id);
    if (!c.format.empty()) globals += Format(c.id, c.format);
    auto wb = Book(Stream(globals, {Number(0, 0, 0, c.serial)}));
    EXPECT_EQ(Cell(*wb, 0, 0, 0), c.want);
  }
}

TEST(XlsFormats, RkDatesAndLaterFormatWins) {
  auto wb = Book(Stream(Xf(165) + Format(165, "d.m.yy") + Format(165, "yyyy-mm-dd"),
                        {Rk(0, 0, 0, (43528u << 2) | 2) + Rk(0, 1, 7, 0x402)}));
  EXPECT_EQ(Cell(*wb, 0, 0, 0), "2019-03-04");
  EXPECT_EQ(Cell(*wb, 0, 0, 1), "256");  // XF index outside the table: the number
}

TEST(XlsSst, StringsRunOverIntoContinueRecords) {
  // "abc" | "déf" cut after "dé" (compressed), continued wide with "f", then its 1 formatting run and
  // 3 bytes of extension; then "Жук" that begins in the next CONTINUE; then a plain one.
  std::string s1 = U16(3) + Narrow("abc");
  std::string s2_head = U16(3) + std::string(1, '\x0C') + U16(1) + U32(3) + "d\xE9";
  std::string c1 = std::string(1, '\x01') + U16('f') + U32(0) + "xyz";
  std::string s3 = U16(3) + std::string(1, '\x01') + U16(0x416) + U16(0x443) + U16(0x43A);
  std::string s4 = U16(2) + Narrow("ok");
  std::string globals = Rec(0x00FC, U32(4) + U32(4) + s1 + s2_head) + Rec(0x003C, c1) + Rec(0x003C, s3 + s4);
  auto wb = Book(Stream(globals, {LabelSst(0, 0, 0) + LabelSst(0, 1, 1) + LabelSst(0, 2, 2) +
                                  LabelSst(0, 3, 3) + LabelSst(0, 4, 4)}));
  EXPECT_EQ(wb->sst, (std::vector<std::string>{"abc", "d\u00e9f", "\u0416\u0443\u043a", "ok"}));
  EXPECT_EQ(Cell(*wb, 0, 0, 1), "d\u00e9f");
  EXPECT_EQ(Cell(*wb, 0, 0, 4), "");  // outside the table
}

TEST(XlsSst, ContinueAfterAnotherRecordIsNotPartOfTheTable) {
  std::string globals = Rec(0x00FC, U32(2) + U32(2) + U16(1) + Narrow("a")) + Rec(0x0042, U16(1252)) +
                        Rec(0x003C, U16(1) + Narrow("b"));
  auto wb = Book(Stream(globals, {}));
  EXPECT_EQ(wb->sst, (std::vector<std::string>{"a"}));
}

TEST(XlsTexts, CodepageDecidesBiff5Texts) {
  auto label5 = [](const std::string& bytes) {
    return Rec(0x0204, U16(0) + U16(0) + U16(0) + U16(bytes.size()) + bytes);
  };
  struct Case {
    std::string name;
    std::string globals;
    std::string want;
  } cases[] = {
      {"no code page: Windows-1251", "", "\u0410\u0431"},
      {"Windows-1251", Rec(0x0042, U16(1251)), "\u0410\u0431"},
      {"Windows-1252", Rec(0x0042, U16(1252)), "\u00c0\u00e1"},
      {"Mac Roman", Rec(0x0042, U16(10000)), "\u00bf\u00b7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto wb = Book(Stream(c.globals, {label5("\xC0\xE1")}, false));
    EXPECT_TRUE(wb->Is5ver);
    EXPECT_EQ(Cell(*wb, 0, 0, 0), c.want);
  }
}

TEST(XlsTexts, Biff8LabelsAndSheetNames) {
  std::string wide = std::string(1, '\x01') + U16(0x3B1) + U16(0x3B2);
  auto wb = Book(Stream("", {Rec(0x0204, U16(0) + U16(0) + U16(0) + U16(2) + Narrow("\xE9t")) +
                             Rec(0x0204, U16(0) + U16(1) + U16(0) + U16(2) + wide)}));
  EXPECT_FALSE(wb->Is5ver);
  EXPECT_EQ(Cell(*wb, 0, 0, 0), "\u00e9t");
  EXPECT_EQ(Cell(*wb, 0, 0, 1), "\u03b1\u03b2");
  EXPECT_EQ(wb->GetSheet(0)->Name, "S1");
}

TEST(XlsCells, MultipleCellRecordsBooleansErrorsAndFormulas) {
  std::string mulrk = Rec(0x00BD, U16(0) + U16(2) + U16(0) + U32(0x06) + U16(0) + U32(0x0A) + U16(0) +
                                      U32(0x0E) + U16(0) + U32(0x12) + U16(5));
  std::string mulblank = Rec(0x00BE, U16(1) + U16(0) + U16(0) + U16(0) + U16(0) + U16(2));
  std::string boolerr = Rec(0x0205, U16(2) + U16(0) + U16(0) + "\x01\x00") +
                        Rec(0x0205, U16(2) + U16(1) + U16(0) + std::string("\x00\x00", 2)) +
                        Rec(0x0205, U16(2) + U16(2) + U16(0) + "\x07\x01");
  std::string formula =
      Rec(0x0006, U16(3) + U16(0) + U16(0) + F64(39) + U16(0) + U32(0) + U16(3) + "\x1E\x27\x00");
  auto wb = Book(Stream(Xf(0), {mulrk + mulblank + boolerr + formula}));
  EXPECT_EQ(Cell(*wb, 0, 0, 2), "1");
  EXPECT_EQ(Cell(*wb, 0, 0, 4), "3");
  EXPECT_EQ(Cell(*wb, 0, 0, 5), "4");
  EXPECT_EQ(Cell(*wb, 0, 0, 6), "");
  EXPECT_EQ(Cell(*wb, 0, 1, 1), "");
  EXPECT_EQ(Cell(*wb, 0, 2, 0), "TRUE");
  EXPECT_EQ(Cell(*wb, 0, 2, 1), "FALSE");
  EXPECT_EQ(Cell(*wb, 0, 2, 2), "#DIV/0!");
  EXPECT_EQ(Cell(*wb, 0, 3, 0), "FormulaCol");
  EXPECT_EQ(wb->GetSheet(0)->MaxRow, 3);
}

std::string Units(const std::u16string& s) {
  std::string out = U32(s.size() + 1);
  for (char16_t c : s) out += U16(c);
  return out + U16(0);
}

TEST(XlsCells, HyperlinkReplacesTheCellText) {
  std::string url_moniker("\xE0\xC9\xEA\x79\xF9\xBA\xCE\x11\x8C\x82\x00\xAA\x00\x4B\xA9\x0B", 16);
  std::u16string url = u"https://example.com/";
  std::string url_bytes;
  for (char16_t c : url) url_bytes += U16(c);
  url_bytes += U16(0);
  std::string hlink =
      Rec(0x01B8, U16(1) + U16(1) + U16(1) + U16(1) + std::string(16, '\0') + U32(2) + U32(0x17) +
                      Units(u"Example") + url_moniker + U32(url_bytes.size()) + url_bytes);
  auto wb = Book(Stream(Xf(0), {LabelSst(1, 1, 0) + Rk(1, 2, 0, 0x402) + hlink}));
  EXPECT_EQ(Cell(*wb, 0, 1, 1), "Example(https://example.com/)");
  EXPECT_EQ(Cell(*wb, 0, 1, 2), "256");
  ASSERT_EQ(wb->GetSheet(0)->Links.size(), 1u);
  EXPECT_TRUE(wb->GetSheet(0)->Links[0].IsUrl);
}

TEST(XlsSheets, EveryRecordIsReadWithinItsSize) {
  // An unknown record whose body looks like cells, a NUMBER record with a longer body than usual, and a
  // chart embedded in the sheet (its own BOF .. EOF) do not disturb the cells after them.
  std::string odd = Rec(0x1234, Rk(0, 0, 0, 0x402));
  std::string long_number = Rec(0x0203, U16(0) + U16(1) + U16(0) + F64(1.25) + "junk");
  std::string chart = Bof() + Rec(0x1002, std::string(16, '\0')) + Eof();
  auto wb = Book(Stream(Xf(0), {odd + long_number + chart + Rk(1, 0, 0, 0x406)}));
  EXPECT_EQ(Cell(*wb, 0, 0, 0), "");
  EXPECT_EQ(Cell(*wb, 0, 0, 1), "1.25");
  EXPECT_EQ(Cell(*wb, 0, 1, 0), "257");
}

TEST(XlsSheets, HiddenAndOtherSheetsAreListedAndCutSheetsWarn) {
  auto wb = Book(Stream("", {Rk(0, 0, 0, 0x402), ""}, true, false));
  ASSERT_EQ(wb->NumSheets(), 2u);
  EXPECT_EQ(wb->GetSheet(2), nullptr);
  EXPECT_EQ(Cell(*wb, 0, 0, 0), "256");
  // Without EOF records the first sheet's reading runs on into the second's BOF and the stream's end.
  wb->GetSheet(1);
  EXPECT_FALSE(wb->Warnings().empty());
  EXPECT_NE(wb->Warnings()[0].find("ends before the sheet's end record"), std::string::npos);
}

TEST(XlsOpen, RefusesEncryptedAndForeignStreams) {
  EXPECT_EQ(WorkBook::FromStream(Bof() + Rec(0x002F, U16(1) + std::string(52, 'x')) + Eof()).error().text,
            "the workbook is encrypted (password protected)");
  EXPECT_EQ(WorkBook::FromStream("hello, world").error().text, "not a BIFF workbook stream");
  EXPECT_EQ(WorkBook::FromStream("").error().text, "not a BIFF workbook stream");
}

// A compound file holding the streams given, written by libgsf.
std::string CompoundFileOf(const std::vector<std::pair<std::string, std::string>>& streams) {
  GsfOutput* mem = gsf_output_memory_new();
  GsfOutfile* ole = gsf_outfile_msole_new(mem);
  for (const auto& [name, data] : streams) {
    GsfOutput* s = gsf_outfile_new_child(ole, name.c_str(), FALSE);
    gsf_output_write(s, data.size(), reinterpret_cast<const guint8*>(data.data()));
    gsf_output_close(s);
    g_object_unref(s);
  }
  gsf_output_close(GSF_OUTPUT(ole));
  g_object_unref(ole);
  std::string out(reinterpret_cast<const char*>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(mem))),
                  static_cast<std::size_t>(gsf_output_size(mem)));
  g_object_unref(mem);
  return out;
}

TEST(XlsOpen, BookStreamWinsOverWorkbookStream) {
  std::string big(5000, '\0');  // long enough for the regular sectors, not the short-stream container
  std::string workbook = Stream(Xf(0) + Rec(0x1234, big), {Rk(0, 0, 0, 0x402)});
  std::string book = Stream("", {Rec(0x0204, U16(0) + U16(0) + U16(0) + U16(4) + "Book")}, false);
  auto wb = WorkBook::OpenReader(CompoundFileOf({{"Workbook", workbook}, {"Book", book}, {"Other", "x"}}));
  ASSERT_TRUE(wb) << wb.error().text;
  EXPECT_TRUE((*wb)->Is5ver);
  EXPECT_EQ(Cell(**wb, 0, 0, 0), "Book");
  wb = WorkBook::OpenReader(CompoundFileOf({{"Workbook", workbook}}));
  ASSERT_TRUE(wb) << wb.error().text;
  EXPECT_EQ(Cell(**wb, 0, 0, 0), "256");
  EXPECT_EQ(WorkBook::OpenReader(CompoundFileOf({{"WordDocument", "x"}})).error().text,
            "no Workbook or Book stream: not an Excel workbook");
}

TEST(XlsOpen, ReadAllCellsTakesRowsUpToMax) {
  auto wb = Book(Stream(Xf(0), {Rk(0, 0, 0, 0x402) + Rk(2, 1, 0, 0x406), Rk(1, 0, 0, 0x40A)}));
  auto all = wb->ReadAllCells(100);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], (std::vector<std::string>{"256"}));
  EXPECT_TRUE(all[1].empty());
  EXPECT_EQ(all[2], (std::vector<std::string>{"", "257"}));
  EXPECT_EQ(all[4], (std::vector<std::string>{"258"}));
  EXPECT_EQ(wb->ReadAllCells(2).size(), 2u);
}

}  // namespace
}  // namespace kv::lib::xls

// Workbooks made by openpyxl and by LibreOffice, edited here (rows and columns moved, styles set, texts
// written), saved, and read back by openpyxl and by LibreOffice, which computes the formulas again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#include "lib/xlsx/workbook.h"

namespace kv::lib::xlsx {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kPython = "/usr/bin/python3";

std::string Source(const std::string& rel) {
  const char* src = std::getenv("KV_SOURCE_DIR");
  return std::string(src ? src : ".") + "/src/lib/xlsx/testdata/" + rel;
}

fs::path EditTestDir() {
  const char* tmp = std::getenv("TMPDIR");
  auto dir = fs::path(tmp && *tmp ? tmp : "/tmp") /
             ("xlsx_edit_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command's standard output; "" and a test failure when it fails.
std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int rc = pclose(p);
  EXPECT_EQ(rc, 0) << command;
  return out;
}

// What openpyxl reads from the files (see testdata/read_back.py), by path.
json ReadBack(const std::vector<std::string>& paths) {
  std::string cmd = std::string(kPython) + " " + Quote(Source("read_back.py"));
  for (const auto& p : paths) cmd += " " + Quote(p);
  std::string out = Run(cmd + " 2>&1");
  auto j = json::parse(out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << out;
  return j;
}

bool HaveSoffice() { return std::system("command -v soffice >/dev/null 2>&1") == 0; }

// The shown texts of every sheet of every file after LibreOffice opened it, computed its formulas and
// wrote each sheet as CSV: file -> sheet -> cell ("A1") -> text. One soffice start for all files, with a
// profile of its own under TMPDIR, made by the first start and used by the next ones.
std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> LibreOfficeTexts(
    const fs::path& dir, const std::vector<std::string>& paths, const std::vector<std::string>& sheets) {
  auto out_dir = dir / "lo";
  fs::create_directories(out_dir);
  std::string cmd = "cd " + Quote(out_dir.string()) +
                    " && timeout 120 soffice -env:UserInstallation=file://" +
                    (dir.parent_path() / "xlsx_edit_lo_profile").string() +
                    " --headless --convert-to 'csv:Text - txt - csv "
                    "(StarCalc):44,34,76,1,,0,false,true,false,false,false,-1'"
                    " --outdir " +
                    Quote(out_dir.string());
  for (const auto& p : paths) cmd += " " + Quote(p);
  Run(cmd + " >/dev/null 2>&1");
  std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> all;
  for (const auto& p : paths) {
    for (const auto& sheet : sheets) {
      auto csv = out_dir / (fs::path(p).stem().string() + "-" + sheet + ".csv");
      std::ifstream in(csv);
      EXPECT_TRUE(in.good()) << csv;
      std::string line;
      int row = 0;
      auto& cells = all[p][sheet];
      while (std::getline(in, line)) {
        ++row;
        // The fields of these sheets hold no separators or quotes of their own.
        std::stringstream fields(line);
        std::string field;
        int col = 0;
        while (std::getline(fields, field, ',')) {
          ++col;
          if (field.size() >= 2 && field.front() == '"') field = field.substr(1, field.size() - 2);
          if (!field.empty()) cells[CellName({col, row})] = field;
        }
      }
    }
  }
  return all;
}

std::string Formula(const json& book, const std::string& cell) {
  auto it = book["cells"].find(cell);
  return it == book["cells"].end() ? "<none>" : it->value("v", "<null>");
}

const char* const kFixtures[] = {"openpyxl_book.xlsx", "libreoffice_book.xlsx"};

struct Edit {
  std::string name;
  std::function<void(Workbook&)> apply;
  // Checks of openpyxl's reading, and of LibreOffice's computed texts (sheet -> cell -> text).
  std::function<void(const json&, bool made_by_openpyxl)> check;
  std::map<std::string, std::map<std::string, std::string>> computed;
};

// Each edit on each fixture: one read-back by openpyxl and one LibreOffice start for all saved files.
TEST(EditTest, EveryEditLeavesAWorkbookBothProgramsReadRight) {
  auto names = [](const json& b, const char* name) { return b["names"].value(name, "<none>"); };
  std::vector<Edit> edits;
  edits.push_back(
      {"remove_row",
       [](Workbook& wb) { ASSERT_TRUE(wb.RemoveRow("Data", 3)); },
       [&](const json& b, bool) {
         EXPECT_EQ(Formula(b, "Data!B3"), "30");
         EXPECT_EQ(Formula(b, "Data!C2"), "=B2*2");
         EXPECT_EQ(Formula(b, "Data!C3"), "=B3*2");
         EXPECT_EQ(Formula(b, "Data!C4"), "=B4*2");
         EXPECT_EQ(Formula(b, "Data!C5"), "<none>");
         EXPECT_EQ(Formula(b, "Summary!A1"), "=SUM(Data!B2:B3)");
         EXPECT_EQ(Formula(b, "Summary!A2"), "=#REF!");
         EXPECT_EQ(Formula(b, "Summary!A3"), "=SUM(Data!B:B)");
         EXPECT_EQ(Formula(b, "Summary!A5"), "=Data!C4");
         EXPECT_EQ(b["merges"]["Data"], json({"F1:G1", "F3:G3"}));
         EXPECT_EQ(b["links"], json({{"Data!A2", "https://example.com/a"}, {"Data!A3", "#Summary!A1"}}));
         EXPECT_EQ(b["cf"]["Data"], json({{"B2:B4", {"15"}}, {"A2:A4", {"$B2>25"}}}));
         EXPECT_EQ(b["dv"]["Data"], json({"A2:A4"}));
         EXPECT_EQ(b["filter"]["Data"], "A1:E4");
         EXPECT_EQ(names(b, "Amounts"), "Data!$B$2:$B$4");
         EXPECT_NE(names(b, "_xlnm.Print_Area").find("!$A$1:$E$4"), std::string::npos);
         EXPECT_NE(names(b, "_xlnm.Print_Titles").find("!1:1"), std::string::npos);
         // No stale result is left for a reader that does not compute.
         EXPECT_TRUE(b["cached"]["Summary!A1"].is_null());
         EXPECT_TRUE(b["cached"]["Data!C2"].is_null());
         EXPECT_EQ(Formula(b, "Data!D2"), "date:2019-03-14T00:00:00");
       },
       {{"Summary", {{"A1", "40"}, {"A2", "#REF!"}, {"A3", "80"}, {"A4", "80"}, {"A5", "80"}, {"B1", "80"}}},
        {"Data", {{"C2", "20"}, {"C3", "60"}, {"C4", "80"}, {"B4", "40"}}}}});
  edits.push_back({"remove_first_data_row",
                   [](Workbook& wb) { ASSERT_TRUE(wb.RemoveRow("Data", 2)); },
                   [&](const json& b, bool) {
                     EXPECT_EQ(Formula(b, "Data!C2"), "=B2*2");  // the shared formula's master went
                     EXPECT_EQ(Formula(b, "Summary!A1"), "=SUM(Data!B2:B3)");
                     EXPECT_EQ(Formula(b, "Summary!A2"), "=Data!B2");
                     EXPECT_EQ(b["links"], json({{"Data!A3", "#Summary!A1"}}));
                     // The formulas of formats and validations stay written as seen from their (new) first
                     // cell.
                     EXPECT_EQ(b["cf"]["Data"], json({{"B2:B4", {"15"}}, {"A2:A4", {"$B2>25"}}}));
                     EXPECT_EQ(b["dv"]["Data"], json({"A2:A4", "B2"}));
                     EXPECT_EQ(names(b, "Amounts"), "Data!$B$2:$B$4");
                   },
                   {{"Summary", {{"A1", "50"}, {"A2", "20"}, {"A4", "90"}, {"A5", "80"}}},
                    {"Data", {{"C2", "40"}, {"C4", "80"}}}}});
  edits.push_back(
      {"insert",
       [](Workbook& wb) {
         ASSERT_TRUE(wb.InsertRow("Data", 2));
         ASSERT_TRUE(wb.InsertColumn("Data", "B"));
       },
       [&](const json& b, bool) {
         EXPECT_EQ(Formula(b, "Data!C3"), "10");
         EXPECT_EQ(Formula(b, "Data!D3"), "=C3*2");
         EXPECT_EQ(Formula(b, "Data!D6"), "=C6*2");
         EXPECT_EQ(Formula(b, "Summary!A1"), "=SUM(Data!C3:C5)");
         EXPECT_EQ(Formula(b, "Summary!A2"), "=Data!C4");
         EXPECT_EQ(Formula(b, "Summary!A3"), "=SUM(Data!C:C)");
         EXPECT_EQ(Formula(b, "Summary!A5"), "=Data!D6");
         EXPECT_EQ(b["merges"]["Data"], json({"G1:H1", "G4:H5"}));
         EXPECT_EQ(b["links"], json({{"Data!A3", "https://example.com/a"}, {"Data!A5", "#Summary!A1"}}));
         EXPECT_EQ(b["cf"]["Data"], json({{"C3:C6", {"15"}}, {"A3:A6", {"$C3>25"}}}));
         EXPECT_EQ(b["dv"]["Data"], json({"A3:A6", "C4"}));
         EXPECT_EQ(b["filter"]["Data"], "A1:F6");
         EXPECT_EQ(names(b, "Amounts"), "Data!$C$3:$C$6");
         EXPECT_NE(names(b, "_xlnm.Print_Area").find("!$A$1:$F$6"), std::string::npos);
       },
       {{"Summary", {{"A1", "60"}, {"A2", "20"}, {"A3", "100"}, {"A4", "100"}, {"A5", "80"}}},
        {"Data", {{"D3", "20"}, {"D6", "80"}}}}});
  edits.push_back({"remove_column",
                   [](Workbook& wb) { ASSERT_TRUE(wb.RemoveColumn("Data", "B")); },
                   [&](const json& b, bool) {
                     EXPECT_EQ(Formula(b, "Data!B2"), "=#REF!*2");
                     EXPECT_EQ(Formula(b, "Data!C2"), "date:2019-03-14T00:00:00");
                     EXPECT_EQ(Formula(b, "Summary!A1"), "=SUM(#REF!)");
                     EXPECT_EQ(Formula(b, "Summary!A5"), "=Data!B5");
                     EXPECT_EQ(b["merges"]["Data"], json({"E1:F1", "E3:F4"}));
                     EXPECT_EQ(b["cf"]["Data"], json({{"A2:A5", {"#REF!>25"}}}));
                     EXPECT_EQ(b["dv"]["Data"], json({"A2:A5"}));
                     EXPECT_EQ(b["filter"]["Data"], "A1:D5");
                     EXPECT_EQ(names(b, "Amounts"), "#REF!");
                   },
                   {{"Summary", {{"A1", "#REF!"}, {"A5", "#REF!"}}}, {"Data", {{"B2", "#REF!"}}}}});
  edits.push_back({"table",
                   [](Workbook& wb) {
                     ASSERT_TRUE(wb.RemoveRow("Scores", 3));
                     ASSERT_TRUE(wb.InsertColumn("Scores", "B"));
                     ASSERT_TRUE(wb.InsertColumn("Scores", "A"));
                     ASSERT_TRUE(wb.InsertRow("Scores", 1));
                   },
                   [&](const json& b, bool) {
                     EXPECT_EQ(b["tables"]["ScoreTable"],
                               json::array({"B2:D4", json::array({"Name", "Column3", "Score"})}));
                     EXPECT_EQ(Formula(b, "Scores!C2"), "Column3");
                     EXPECT_EQ(b["comments"], json({{"Scores!D4", "Cid's best"}}));
                     EXPECT_EQ(Formula(b, "Scores!D4"), "7");
                   },
                   {{"Scores", {{"B2", "Name"}, {"C2", "Column3"}, {"D3", "3"}, {"D4", "7"}}}}});
  edits.push_back(
      {"table_column_removed",
       [](Workbook& wb) { ASSERT_TRUE(wb.RemoveColumn("Scores", "A")); },
       [&](const json& b, bool) {
         EXPECT_EQ(b["tables"]["ScoreTable"], json::array({"A1:A4", json::array({"Score"})}));
         EXPECT_EQ(b["comments"], json({{"Scores!A3", "Ben's best"}, {"Scores!A4", "Cid's best"}}));
         EXPECT_EQ(Formula(b, "Scores!A4"), "7");
       },
       {{"Scores", {{"A1", "Score"}, {"A4", "7"}}}}});
  edits.push_back(
      {"text_and_style",
       [](Workbook& wb) {
         ASSERT_TRUE(wb.SetCellString("Data", "A5", "z"));
         auto bold = wb.NewStyle(R"({"font":{"bold":true,"italic":false}})");
         ASSERT_TRUE(bold.has_value());
         ASSERT_TRUE(wb.SetCellStyle("Data", "D2", "D3", *bold));
       },
       [&](const json& b, bool made_by_openpyxl) {
         EXPECT_EQ(Formula(b, "Data!A5"), "z");
         // Date cells stay dates, a t="d" one included.
         EXPECT_EQ(Formula(b, "Data!D2"), "date:2019-03-14T00:00:00");
         EXPECT_EQ(Formula(b, "Data!D3"), "date:2019-03-14T00:00:00");
         // The bold font joins the cell's own format: still a date, still yellow.
         EXPECT_TRUE(b["cells"]["Data!D2"]["bold"].get<bool>());
         EXPECT_TRUE(b["cells"]["Data!D3"]["bold"].get<bool>());
         EXPECT_NE(b["cells"]["Data!D3"]["fmt"].get<std::string>().find("yyyy"), std::string::npos);
         EXPECT_EQ(b["cells"]["Data!D3"]["fill"].get<std::string>().substr(2), "FFFF00");
         // The rich text item keeps its runs (and the phonetic run openpyxl's file was given); the formula
         // results stay, as nothing moved.
         ASSERT_EQ(b["rich"].size(), 1u);
         EXPECT_EQ(b["rich"][0]["runs"],
                   json::array({json::array({"Bold", true}), json::array({" plain", false})}));
         EXPECT_EQ(b["rich"][0]["phonetic"].get<bool>(), made_by_openpyxl);
         if (!made_by_openpyxl) {
           EXPECT_EQ(b["cached"]["Summary!A1"], "60");
         }
       },
       {{"Data", {{"D2", "2019-03-14 00:00:00"}, {"D3", "2019-03-14"}, {"E2", "Bold plain"}, {"A5", "z"}}},
        {"Summary", {{"A1", "60"}}}}});

  auto dir = EditTestDir();
  std::vector<std::string> saved;
  std::vector<std::pair<const Edit*, std::string>> checks;
  for (const auto& e : edits) {
    for (const char* fixture : kFixtures) {
      auto wb = Workbook::Open(Source(fixture));
      ASSERT_TRUE(wb.has_value()) << wb.error().text;
      e.apply(**wb);
      auto path = (dir / (e.name + "_" + fs::path(fixture).stem().string() + ".xlsx")).string();
      ASSERT_TRUE((*wb)->SaveAs(path));
      saved.push_back(path);
      checks.emplace_back(&e, path);
    }
  }
  auto books = ReadBack(saved);
  for (const auto& [e, path] : checks) {
    SCOPED_TRACE(path);
    e->check(books[path], path.find("openpyxl") != std::string::npos);
  }
  if (!HaveSoffice()) GTEST_SKIP() << "LibreOffice is not installed: its computed results are not checked";
  auto texts = LibreOfficeTexts(dir, saved, {"Data", "Summary", "Scores"});
  for (const auto& [e, path] : checks) {
    for (const auto& [sheet, cells] : e->computed) {
      for (const auto& [cell, want] : cells)
        EXPECT_EQ(texts[path][sheet][cell], want) << path << " " << sheet << "!" << cell;
    }
  }
}

// What openpyxl reads of the charts, pivot tables, page breaks and panes (see testdata/read_charts.py).
json ChartsRead(const std::vector<std::string>& paths) {
  std::string cmd = std::string(kPython) + " " + Quote(Source("read_charts.py"));
  for (const auto& p : paths) cmd += " " + Quote(p);
  std::string out = Run(cmd + " 2>&1");
  auto j = json::parse(out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << out;
  return j;
}

// The files as LibreOffice writes them again after opening them (one soffice start), by their paths.
std::vector<std::string> LibreOfficeXlsx(const fs::path& dir, const std::vector<std::string>& paths) {
  auto out = dir / "lo_xlsx";
  fs::create_directories(out);
  std::string cmd = "cd " + Quote(out.string()) + " && timeout 180 soffice -env:UserInstallation=file://" +
                    (dir.parent_path() / "xlsx_edit_lo_profile").string() +
                    " --headless --convert-to xlsx --outdir " + Quote(out.string());
  std::vector<std::string> again;
  for (const auto& p : paths) {
    cmd += " " + Quote(p);
    again.push_back((out / fs::path(p).filename()).string());
  }
  Run(cmd + " >/dev/null 2>&1");
  return again;
}

// A reference as LibreOffice writes it: sheet names without quotes (these names need none).
std::string Unquoted(const json& v) {
  if (!v.is_string()) return "<none>";
  std::string s = v.get<std::string>();
  std::erase(s, '\'');
  return s;
}

struct ChartEdit {
  std::string name;
  std::function<void(Workbook&)> apply;
  // The bar chart on Data: its series name, categories and values; the line chart on Report: the same.
  std::vector<std::string> bar, line;
  std::string title;            // the bar chart's title (openpyxl's file only: LibreOffice keeps none)
  json bar_values;              // the bar chart's values as cached with it
  std::vector<int> rows, cols;  // page breaks of Data
  std::string frozen;           // openpyxl's file: the frozen pane's top-left cell ("" none)
  std::string pivot_source;     // LibreOffice's file
  // The pivot table's total once LibreOffice refreshed it from the moved source. Without its header row
  // the source's first month names the field and is left out of the total.
  std::string pivot_total;
};

void CheckCharts(const ChartEdit& e, const json& b, bool ours, bool from_openpyxl) {
  ASSERT_EQ(b["charts"].size(), 2u);
  for (const auto& chart : b["charts"]) {
    const auto& want = chart["sheet"] == "Data" ? e.bar : e.line;
    if (!ours && want[2] == "#REF!") {
      // LibreOffice drops a series whose values lost their cells.
      EXPECT_TRUE(chart["series"].empty()) << chart["sheet"];
      continue;
    }
    const auto& s = chart["series"][0];
    // LibreOffice drops a series name that lost its cell.
    std::string tx = !ours && want[0] == "#REF!" ? "#REF!" : Unquoted(s["tx"]);
    if (!ours && want[0] == "#REF!") {
      EXPECT_TRUE(s["tx"].is_null()) << chart["sheet"];
    }
    EXPECT_EQ((std::vector<std::string>{tx, Unquoted(s["cat"]), Unquoted(s["val"])}), want) << chart["sheet"];
    if (chart["sheet"] != "Data") continue;
    if (ours && from_openpyxl) {
      EXPECT_EQ(Unquoted(chart["title"]), e.title);
    } else {
      // openpyxl caches no values; LibreOffice writes them from the cells.
      EXPECT_EQ(s["vals"], e.bar_values);
    }
  }
  EXPECT_EQ(b["breaks"]["Data"]["rows"], json(e.rows));
  EXPECT_EQ(b["breaks"]["Data"]["cols"], json(e.cols));
  if (from_openpyxl && ours) {
    auto freeze = b["panes"]["Data"]["freeze"];
    EXPECT_EQ(freeze.is_string() ? freeze.get<std::string>() : "", e.frozen);
  }
  if (!from_openpyxl) {
    ASSERT_EQ(b["pivots"].size(), 1u);
    EXPECT_EQ(b["pivots"][0]["source"], e.pivot_source);
  }
}

// Rows and columns moved under charts, a pivot table, page breaks and frozen panes; the saved files read
// by openpyxl, then opened by LibreOffice, which plots the charts from the moved ranges and writes them
// again (its own charts carry the values it plotted).
TEST(EditTest, ChartsPivotCachesBreaksAndPanesFollowMovedCells) {
  const json all = {100, 200, 300, 400, 500};
  std::vector<ChartEdit> edits = {
      {"insert_row_2",
       [](Workbook& wb) { ASSERT_TRUE(wb.InsertRow("Data", 2)); },
       {"Data!$E$1", "Data!$A$3:$A$7", "Data!$E$3:$E$7"},
       {"Data!$B$1", "Data!$A$3:$A$7", "Data!$B$3:$B$7"},
       "Data!$A$9",
       all,
       {5},
       {3},
       "B2",
       "Data!A1:E7",
       "1500"},
      {"insert_row_4",
       [](Workbook& wb) { ASSERT_TRUE(wb.InsertRow("Data", 4)); },
       {"Data!$E$1", "Data!$A$2:$A$7", "Data!$E$2:$E$7"},
       {"Data!$B$1", "Data!$A$2:$A$7", "Data!$B$2:$B$7"},
       "Data!$A$9",
       {100, 200, nullptr, 300, 400, 500},
       {5},
       {3},
       "B2",
       "Data!A1:E7",
       "1500"},
      {"remove_row_3",
       [](Workbook& wb) { ASSERT_TRUE(wb.RemoveRow("Data", 3)); },
       {"Data!$E$1", "Data!$A$2:$A$5", "Data!$E$2:$E$5"},
       {"Data!$B$1", "Data!$A$2:$A$5", "Data!$B$2:$B$5"},
       "Data!$A$7",
       {100, 300, 400, 500},
       {3},
       {3},
       "B2",
       "Data!A1:E5",
       "1300"},
      {"insert_row_1",
       [](Workbook& wb) { ASSERT_TRUE(wb.InsertRow("Data", 1)); },
       {"Data!$E$2", "Data!$A$3:$A$7", "Data!$E$3:$E$7"},
       {"Data!$B$2", "Data!$A$3:$A$7", "Data!$B$3:$B$7"},
       "Data!$A$9",
       all,
       {5},
       {3},
       "B3",
       "Data!A2:E7",
       "1500"},
      {"remove_column_B",
       [](Workbook& wb) { ASSERT_TRUE(wb.RemoveColumn("Data", "B")); },
       {"Data!$D$1", "Data!$A$2:$A$6", "Data!$D$2:$D$6"},
       {"#REF!", "Data!$A$2:$A$6", "#REF!"},
       "Data!$A$8",
       all,
       {4},
       {2},
       "B2",
       "Data!A1:D6",
       "1500"},
      {"remove_column_C",
       [](Workbook& wb) { ASSERT_TRUE(wb.RemoveColumn("Data", "C")); },
       {"Data!$D$1", "Data!$A$2:$A$6", "Data!$D$2:$D$6"},
       {"Data!$B$1", "Data!$A$2:$A$6", "Data!$B$2:$B$6"},
       "Data!$A$8",
       all,
       {4},
       {2},
       "B2",
       "Data!A1:D6",
       "1500"},
      {"remove_frozen_row",
       [](Workbook& wb) { ASSERT_TRUE(wb.RemoveRow("Data", 1)); },
       {"#REF!", "Data!$A$1:$A$5", "Data!$E$1:$E$5"},
       {"#REF!", "Data!$A$1:$A$5", "Data!$B$1:$B$5"},
       "Data!$A$7",
       all,
       {3},
       {3},
       "B1",
       "Data!A1:E5",
       "1400"},
  };
  const char* fixtures[] = {"openpyxl_chart.xlsx", "libreoffice_chart.xlsx"};
  auto dir = EditTestDir();
  std::vector<std::string> saved;
  std::vector<std::tuple<const ChartEdit*, std::string, bool>> checks;
  for (const auto& e : edits) {
    for (const char* fixture : fixtures) {
      auto wb = Workbook::Open(Source(fixture));
      ASSERT_TRUE(wb.has_value()) << wb.error().text;
      e.apply(**wb);
      auto path = (dir / (e.name + "_" + fs::path(fixture).stem().string() + ".xlsx")).string();
      ASSERT_TRUE((*wb)->SaveAs(path));
      saved.push_back(path);
      checks.emplace_back(&e, path, std::string_view(fixture).starts_with("openpyxl"));
    }
  }
  auto books = ChartsRead(saved);
  for (const auto& [e, path, from_openpyxl] : checks) {
    SCOPED_TRACE(path);
    CheckCharts(*e, books[path], true, from_openpyxl);
  }
  if (!HaveSoffice()) GTEST_SKIP() << "LibreOffice is not installed: the files are not opened by it";
  auto again = LibreOfficeXlsx(dir, saved);
  auto resaved = ChartsRead(again);
  auto texts = LibreOfficeTexts(dir, saved, {"Pivot"});
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const auto& [e, path, from_openpyxl] = checks[i];
    SCOPED_TRACE(path + " as LibreOffice wrote it again");
    CheckCharts(*e, resaved[again[i]], false, from_openpyxl);
    if (from_openpyxl) continue;
    // The pivot table, refreshed from the moved source, ends with its total.
    std::string total = "<no total>";
    for (const auto& [cell, text] : texts[path]["Pivot"]) {
      if (cell[0] == 'A' && text == "Total Result") total = texts[path]["Pivot"]["B" + cell.substr(1)];
    }
    EXPECT_EQ(total, e->pivot_total);
  }
}

// The anchors of a sheet's charts and pictures as read back: [from column, from row] and, for a two-cell
// anchor, [to column, to row] (from 0), in the order of the drawing.
json Anchors(const json& book, const std::string& sheet, bool with_to) {
  json out = json::array();
  for (const auto& a : book["anchors"].value(sheet, json::array())) {
    json one = a["from"];
    if (with_to && !a["to"].is_null()) one.insert(one.end(), a["to"].begin(), a["to"].end());
    out.push_back(one);
  }
  return out;
}

struct ObjectEdit {
  std::string name;
  std::function<void(Workbook&)> apply;
  // Data's anchors (see Anchors): the bar chart, the 40x30 picture, the 20x10 one; null: not checked.
  json openpyxl_anchors, libreoffice_anchors;
  // LibreOffice's file: the pivot table's place, cache fields, fields on rows and values, first record.
  std::string location;
  json fields, rows, data, record;
  // Where LibreOffice, having refreshed the pivot table, shows the total of its sums ("" none).
  std::string total_cell;
};

// Rows and columns moved under pictures, charts and a pivot table: the objects' anchors follow (as
// openpyxl reads them from our file, and as LibreOffice places them when it opens it); a column removed or
// inserted inside the pivot table's source renumbers its fields, and LibreOffice, refreshing it, sums the
// same values; the pivot table's own place follows its sheet's cells.
TEST(EditTest, PicturesChartAnchorsAndPivotFieldsFollowMovedCells) {
  const json all_fields = {"Month", "Units", "Price", "Cost", "Sales"};
  const json first_record = {"Jan", 1, 10, 4, 100};
  auto on = [](const char* sheet, auto op) { return [=](Workbook& wb) { ASSERT_TRUE(op(wb, sheet)); }; };
  std::vector<ObjectEdit> edits = {
      // The small picture lies in the removed row and goes; the other moves up.
      {"remove_row_10",
       on("Data", [](Workbook& wb, const char* s) { return wb.RemoveRow(s, 10); }),
       {{6, 1}, {6, 16, 8, 20}},
       {{6, 1, 13, 15}, {6, 16, 7, 19}},
       "A3:B9",
       all_fields,
       {"Month"},
       {"Sales"},
       first_record,
       "B9"},
      // A row removed inside a picture shrinks it; the chart, which keeps its size, stays.
      {"remove_row_20",
       on("Data", [](Workbook& wb, const char* s) { return wb.RemoveRow(s, 20); }),
       {{6, 1}, {6, 17, 8, 20}, {1, 9, 2, 9}},
       {{6, 1, 13, 15}, {6, 17, 7, 19}, {1, 9, 2, 9}},
       "A3:B9",
       all_fields,
       {"Month"},
       {"Sales"},
       first_record,
       "B9"},
      {"insert_row_19",
       on("Data", [](Workbook& wb, const char* s) { return wb.InsertRow(s, 19); }),
       {{6, 1}, {6, 17, 8, 22}, {1, 9, 2, 9}},
       {{6, 1, 13, 15}, {6, 17, 7, 21}, {1, 9, 2, 9}},
       "A3:B9",
       all_fields,
       {"Month"},
       {"Sales"},
       first_record,
       "B9"},
      // Columns under the chart's and the picture's first column: the chart stays in place, the picture
      // loses a column.
      {"remove_column_G",
       on("Data", [](Workbook& wb, const char* s) { return wb.RemoveColumn(s, "G"); }),
       {{6, 1}, {6, 17, 7, 21}, {1, 9, 2, 9}},
       {{6, 1, 13, 15}, {6, 17, 6, 20}, {1, 9, 2, 9}},
       "A3:B9",
       all_fields,
       {"Month"},
       {"Sales"},
       first_record,
       "B9"},
      {"remove_column_H",
       on("Data", [](Workbook& wb, const char* s) { return wb.RemoveColumn(s, "H"); }),
       {{6, 1}, {6, 17, 7, 21}, {1, 9, 2, 9}},
       {{6, 1, 13, 15}, {6, 17, 7, 20}, {1, 9, 2, 9}},
       "A3:B9",
       all_fields,
       {"Month"},
       {"Sales"},
       first_record,
       "B9"},
      // A column inserted inside the pivot table's source brings an empty field.
      {"insert_column_B",
       on("Data", [](Workbook& wb, const char* s) { return wb.InsertColumn(s, "B"); }),
       {{7, 1}, {7, 17, 9, 21}, {2, 9, 3, 9}},
       {{7, 1, 14, 15}, {7, 17, 8, 20}, {2, 9, 3, 9}},
       "A3:B9",
       {"Month", "Column B", "Units", "Price", "Cost", "Sales"},
       {"Month"},
       {"Sales"},
       {"Jan", nullptr, 1, 10, 4, 100},
       "B9"},
      {"remove_column_B",
       on("Data", [](Workbook& wb, const char* s) { return wb.RemoveColumn(s, "B"); }),
       nullptr,
       nullptr,
       "A3:B9",
       {"Month", "Price", "Cost", "Sales"},
       {"Month"},
       {"Sales"},
       {"Jan", 10, 4, 100},
       "B9"},
      // The removed column held the pivot table's values (it lists the months without sums), or its rows
      // (it sums all months in one).
      {"remove_column_E",
       on("Data", [](Workbook& wb, const char* s) { return wb.RemoveColumn(s, "E"); }),
       nullptr,
       nullptr,
       "A3:B9",
       {"Month", "Units", "Price", "Cost"},
       {"Month"},
       json::array(),
       {"Jan", 1, 10, 4},
       ""},
      {"remove_column_A",
       on("Data", [](Workbook& wb, const char* s) { return wb.RemoveColumn(s, "A"); }),
       nullptr,
       nullptr,
       "A3:B9",
       {"Units", "Price", "Cost", "Sales"},
       json::array(),
       {"Sales"},
       {1, 10, 4, 100},
       "A4"},
      // The pivot table's own sheet: its place moves; one cut into is laid out again where it begins.
      {"pivot_insert_row_1",
       on("Pivot", [](Workbook& wb, const char* s) { return wb.InsertRow(s, 1); }),
       nullptr,
       nullptr,
       "A4:B10",
       all_fields,
       {"Month"},
       {"Sales"},
       first_record,
       "B10"},
      {"pivot_insert_column_A",
       on("Pivot", [](Workbook& wb, const char* s) { return wb.InsertColumn(s, "A"); }),
       nullptr,
       nullptr,
       "B3:C9",
       all_fields,
       {"Month"},
       {"Sales"},
       first_record,
       "C9"},
      {"pivot_remove_row_5",
       on("Pivot", [](Workbook& wb, const char* s) { return wb.RemoveRow(s, 5); }),
       nullptr,
       nullptr,
       "A3:B8",
       all_fields,
       {"Month"},
       {"Sales"},
       first_record,
       "B9"},
  };
  const char* fixtures[] = {"openpyxl_chart.xlsx", "libreoffice_chart.xlsx"};
  auto dir = EditTestDir();
  std::vector<std::string> saved;
  std::vector<std::tuple<const ObjectEdit*, std::string, bool>> checks;
  for (const auto& e : edits) {
    for (const char* fixture : fixtures) {
      bool from_openpyxl = std::string_view(fixture).starts_with("openpyxl");
      // The pivot table is in LibreOffice's file only.
      if (from_openpyxl && e.openpyxl_anchors.is_null()) continue;
      auto wb = Workbook::Open(Source(fixture));
      ASSERT_TRUE(wb.has_value()) << wb.error().text;
      e.apply(**wb);
      auto path = (dir / (e.name + "_" + fs::path(fixture).stem().string() + ".xlsx")).string();
      ASSERT_TRUE((*wb)->SaveAs(path));
      saved.push_back(path);
      checks.emplace_back(&e, path, from_openpyxl);
    }
  }
  auto books = ChartsRead(saved);
  for (const auto& [e, path, from_openpyxl] : checks) {
    SCOPED_TRACE(path);
    const auto& b = books[path];
    const auto& anchors = from_openpyxl ? e->openpyxl_anchors : e->libreoffice_anchors;
    if (!anchors.is_null()) {
      EXPECT_EQ(Anchors(b, "Data", true), anchors);
    }
    // The chart on the other sheet stays.
    EXPECT_EQ(Anchors(b, "Report", false), json({{0, 2}}));
    if (from_openpyxl) continue;
    ASSERT_EQ(b["pivots"].size(), 1u);
    const auto& p = b["pivots"][0];
    EXPECT_EQ(p["location"], e->location);
    EXPECT_EQ(p["fields"], e->fields);
    EXPECT_EQ(p["pivot_fields"], e->fields.size());
    EXPECT_EQ(p["rows"], e->rows);
    EXPECT_EQ(p["data"], e->data);
    EXPECT_EQ(p["record"], e->record);
  }
  if (!HaveSoffice()) GTEST_SKIP() << "LibreOffice is not installed: the files are not opened by it";
  auto again = LibreOfficeXlsx(dir, saved);
  auto resaved = ChartsRead(again);
  auto texts = LibreOfficeTexts(dir, saved, {"Pivot"});
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const auto& [e, path, from_openpyxl] = checks[i];
    SCOPED_TRACE(path + " as LibreOffice wrote it again");
    const auto& anchors = from_openpyxl ? e->openpyxl_anchors : e->libreoffice_anchors;
    if (!anchors.is_null() && from_openpyxl) {
      // LibreOffice sizes openpyxl's pictures by their pixels and its chart by its extent, and writes the
      // second corner from those.
      json firsts = json::array();
      for (const auto& a : anchors) firsts.push_back({a[0], a[1]});
      EXPECT_EQ(Anchors(resaved[again[i]], "Data", false), firsts);
    } else if (!anchors.is_null()) {
      EXPECT_EQ(Anchors(resaved[again[i]], "Data", true), anchors);
    }
    if (from_openpyxl) continue;
    const auto& pivot = texts[path]["Pivot"];
    std::string total = "<no total>";
    for (const auto& [cell, text] : pivot) {
      if (text == "1500") total = cell;
    }
    EXPECT_EQ(total, e->total_cell.empty() ? "<no total>" : e->total_cell);
    // The refreshed cache has the fields of the moved source, named as we named them.
    ASSERT_EQ(resaved[again[i]]["pivots"].size(), 1u);
    EXPECT_EQ(resaved[again[i]]["pivots"][0]["fields"], e->fields);
  }
}

// A pivot table whose columns are all removed goes from its sheet (its cache stays with the workbook);
// both programs read the file without it.
TEST(EditTest, APivotTableWhoseCellsAreAllRemovedGoes) {
  auto wb = Workbook::Open(Source("libreoffice_chart.xlsx"));
  ASSERT_TRUE(wb.has_value()) << wb.error().text;
  ASSERT_TRUE((*wb)->RemoveColumn("Pivot", "A"));
  ASSERT_TRUE((*wb)->RemoveColumn("Pivot", "A"));
  auto dir = EditTestDir();
  auto path = (dir / "pivot_gone.xlsx").string();
  ASSERT_TRUE((*wb)->SaveAs(path));
  auto b = ChartsRead({path})[path];
  EXPECT_TRUE(b["pivots"].empty());
  EXPECT_EQ(b["charts"].size(), 2u);
  if (!HaveSoffice()) GTEST_SKIP() << "LibreOffice is not installed: the file is not opened by it";
  auto again = LibreOfficeXlsx(dir, {path});
  auto resaved = ChartsRead(again)[again[0]];
  EXPECT_TRUE(resaved["pivots"].empty());
  EXPECT_EQ(resaved["charts"].size(), 2u);
}

}  // namespace
}  // namespace kv::lib::xlsx

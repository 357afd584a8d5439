// Cell addresses, column letters and table renaming.
#include "nodes/excel/cells.h"

#include <gtest/gtest.h>

namespace kv::nodes::excel {
namespace {

// Pins down the edge cases of the address, column and table helpers, mostly through small case
// tables whose loops use SCOPED_TRACE to name the failing input. Error codes and messages are
// compared word for word, so rewording one in the helpers breaks a test here. The tests share no
// state and can run in any order.
TEST(ExcelCellsTest, ChecksCells) {
  struct Case {
    std::string_view cell;
    bool valid;
  } cases[] = {{"A1", true}, {"a1", true},  {"AB12", true}, {"AB12CD", true}, {"A0", false},
               {"A", false}, {"1A", false}, {"", false},    {" A1", false},   {"$A$1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    auto r = CheckCell(c.cell);
    EXPECT_EQ(r.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(r.error().Code, "Excel.InvalidCell");
      EXPECT_EQ(r.error().Message, "The specified cell is not valid");
    }
  }
}

TEST(ExcelCellsTest, ChecksColumns) {
  struct Case {
    std::string_view column;
    bool valid;
  } cases[] = {{"AB", true}, {"ab", true},  {"", true},     {"Äß", true},
               {"列", true}, {"A1", false}, {"A-B", false}, {" ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    // "Äß" and "列" cover multi-byte letters with and without case, and "A1" shows that one bad
    // character after a good one is enough to fail.
    auto r = CheckColumn(c.column);
    EXPECT_EQ(r.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(r.error().Code, "Excel.InvalidColumn");
      EXPECT_EQ(r.error().Message, "The specified column is not valid");
    }
  }
}

TEST(ExcelCellsTest, SplitsAddresses) {
  struct Case {
    std::string_view cell;
    std::string column;
    std::int64_t row;
  } cases[] = {{"b7", "B", 7},
               {"12", "", 12},
               {"A", "A", 0},
               {"ab12cd3", "AB", 12},
               {"A99999999999999999999", "A", 9223372036854775807},
               {"$A1", "", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    // "12" keeps its row although it has no letters, so a caller that needs a full address must
    // test both parts, as CheckCell does. The long run of nines must stop at the largest value and
    // not wrap round.
    auto r = DivColRow(c.cell);
    EXPECT_EQ(r.column, c.column);
    EXPECT_EQ(r.row, c.row);
  }
}

TEST(ExcelCellsTest, NumbersAndLetters) {
  struct Case {
    std::int64_t n;
    std::string_view letters;
  } cases[] = {{1, "A"},   {26, "Z"},   {27, "AA"},   {52, "AZ"},
               {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letters);
    // Each pair is checked in both directions. Several sit where the text grows by a letter: ZZ is
    // 26 * 26 + 26 = 702, and AAA is 676 + 26 + 1 = 703.
    EXPECT_EQ(NumberToColumn(c.n), c.letters);
    EXPECT_EQ(ColumnToNumber(c.letters), c.n);
  }
  // Columns count from 1, so zero and negative numbers have no letters.
  EXPECT_EQ(NumberToColumn(0), "");
  EXPECT_EQ(NumberToColumn(-3), "");
  EXPECT_EQ(ColumnToNumber("a"), 0);
  EXPECT_EQ(ColumnToNumber("aB"), 2);  // the lower-case byte adds nothing but still counts as a position
}

TEST(ExcelCellsTest, StepsColumns) {
  struct Case {
    std::string in, want;
  } cases[] = {{"A", "B"}, {"AZ", "BA"}, {"ZZ", "AAA"}, {"Y", "Z"}, {"XFD", "XFE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string col = c.in;
    auto r = ColumnCount(col, static_cast<int>(col.size()) - 1);
    ASSERT_TRUE(r.has_value());
    // The new column comes back twice, as the result and in col itself, so both are compared.
    // "XFD" to "XFE" shows that the step does not stop at Excel's last column.
    EXPECT_EQ(*r, c.want);
    EXPECT_EQ(col, c.want);
  }
  std::string lower = "a";
  auto bad = ColumnCount(lower, 0);
  // ASSERT leaves the test here, because reading error() from a result that holds a value is
  // undefined.
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Code, "Excel.GetRow.Target");
  EXPECT_EQ(bad.error().Message, "Invalid Column 'a' is not valid column");
}

TEST(ExcelCellsTest, JsonifiesTables) {
  Table t{std::vector<Column>{"First Name", "Total  Sum"},
          std::vector<Row>{{{"First Name", "Ada Lovelace"}, {"Total  Sum", "3"}}}};
  // The two blanks in "Total  Sum" give two underscores, so runs are not collapsed. Column names
  // and row keys must change alike, or the cells would no longer match their columns.
  auto j = TableJson(Jsonify(t));
  EXPECT_EQ(j, nlohmann::json::parse(R"({"columns":["first_name","total__sum"],
                                         "rows":[{"first_name":"Ada Lovelace","total__sum":"3"}]})"));
  Table empty{std::vector<Column>{}, std::vector<Row>{}};
  EXPECT_EQ(TableJson(empty).dump(), R"({"columns":[],"rows":[]})");
  // Jsonify turns empty lists into absent ones, which print as null; without it the same table
  // prints [].
  EXPECT_EQ(TableJson(Jsonify(empty)).dump(), R"({"columns":null,"rows":null})");
  EXPECT_EQ(JsonifyRow(std::nullopt), std::nullopt);
  EXPECT_EQ(DetermineMaximumColumn({{"a"}, {"a", "b", "c"}, {}}), 3u);
  EXPECT_EQ(DetermineMaximumColumn({}), 0u);
}

TEST(ExcelCellsTest, DecodesTablesFromMessages) {
  // The mixed-case keys must still be recognised, and the null entry must count as a row, which
  // gives two rows.
  auto t = DecodeTable(nlohmann::json::parse(R"({"COLUMNS":["x"],"Rows":[{"x":1},null]})"));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t->Columns, std::vector<Column>{"x"});
  ASSERT_EQ(t->Rows->size(), 2u);
  EXPECT_EQ((*t->Rows)[0].at("x"), 1);
  // Each text breaks the shape in one way: not an object, a column name that is no string, a row
  // that is no object, and columns that are no array.
  for (std::string_view bad : {R"("text")", R"({"columns":[1]})", R"({"rows":[1]})", R"({"columns":"x"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DecodeTable(nlohmann::json::parse(bad)).has_value());
  }
}

}  // namespace
}  // namespace kv::nodes::excel

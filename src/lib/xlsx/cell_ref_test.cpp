// Cell addresses and column letters at the sheet's limits.
#include "lib/xlsx/cell_ref.h"

#include <gtest/gtest.h>

namespace kv::lib::xlsx {
namespace {

// Checks parsing against a table of accepted and refused addresses, then turns each column number
// into letters and back.
TEST(CellRefTest, ParsesAddressesWithinTheSheet) {
  struct Case {
    std::string_view in;
    int col, row;  // 0: refused
  } cases[] = {
      {"A1", 1, 1},     {"a1", 1, 1},    {"XFD1048576", 16384, 1048576},
      {"AA10", 27, 10}, {"XFE1", 0, 0},  {"A1048577", 0, 0},
      {"A0", 0, 0},     {"1A", 0, 0},    {"A", 0, 0},
      {"", 0, 0},       {"$A$1", 0, 0},  {"A1B", 0, 0},
      {"A-1", 0, 0},    {"AAAA1", 0, 0}, {"A 1", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = ParseCell(c.in);
    // Zero can mark a refusal because accepted columns start at 1.
    if (c.col == 0) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, "invalid cell name \"" + std::string(c.in) + "\"");
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(r->col, c.col);
    EXPECT_EQ(r->row, c.row);
    // Compares numbers, not text, since "a1" is written back as "A1".
    EXPECT_EQ(ParseCell(CellName(*r))->col, c.col);
  }
}

TEST(CellRefTest, LettersRoundTripOverTheWholeWidth) {
  for (int n = 1; n <= kMaxColumns; ++n) {
    auto letters = ColumnLetters(n);
    auto back = ParseColumn(letters);
    // Stops at the first bad column, before an empty result is dereferenced below.
    ASSERT_TRUE(back.has_value()) << letters;
    ASSERT_EQ(*back, n) << letters;
  }
  EXPECT_EQ(ColumnLetters(0), "");
  // The last two-letter name: 26 * 26 + 26 = 702, where both digits are 26 and the borrow in
  // ColumnLetters matters.
  EXPECT_EQ(ColumnLetters(702), "ZZ");
  EXPECT_FALSE(ParseColumn("A1").has_value());
  EXPECT_FALSE(ParseColumn("").has_value());
}

}  // namespace
}  // namespace kv::lib::xlsx

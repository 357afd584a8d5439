// Formula references following inserted and removed rows and columns, and shared formula filling.
#include "lib/xlsx/references.h"

#include <gtest/gtest.h>

namespace kv::lib::xlsx {
namespace {

// Checks the rewriting of formulas, range lists and shared formulas against results written out in
// full. The four shifts remove or insert one row or column, and the table of cases runs each
// formula through MoveFormula with one of them.
constexpr Shift kRemoveRow2{Shift::Axis::kRow, 2, -1};
constexpr Shift kInsertRow3{Shift::Axis::kRow, 3, +1};
constexpr Shift kRemoveColB{Shift::Axis::kColumn, 2, -1};
constexpr Shift kInsertColB{Shift::Axis::kColumn, 2, +1};

struct Case {
  std::string formula;
  Shift shift;
  // Whether the formula itself stands on the moved sheet, which decides if its references without
  // a sheet name move.
  bool on_moved;
  std::string want;
};

TEST(ReferencesTest, FormulasFollowTheMovedSheet) {
  const Case cases[] = {
      {"SUM(Data!B2:B4)", kRemoveRow2, false, "SUM(Data!B2:B3)"},
      {"SUM(data!B3:B4)", kRemoveRow2, false, "SUM(data!B2:B3)"},  // sheet names ignore case
      {"Data!B2*2", kRemoveRow2, false, "#REF!*2"},
      {"SUM(Data!B2:B2)", kRemoveRow2, false, "SUM(#REF!)"},
      {"Other!B5+B5", kRemoveRow2, false, "Other!B5+B5"},
      {"Other!B5+B5", kRemoveRow2, true, "Other!B5+B4"},
      {"'My Sheet'!A3", kRemoveRow2, false, "'My Sheet'!A3"},
      {"$A$3+A$1+$A1", kRemoveRow2, true, "$A$2+A$1+$A1"},
      {"SUM(A1:A5)", kInsertRow3, true, "SUM(A1:A6)"},
      {"SUM(A3:A5)", kInsertRow3, true, "SUM(A4:A6)"},
      {"SUM(A1:A2)", kInsertRow3, true, "SUM(A1:A2)"},
      {"SUM(B:B)+SUM(2:3)", kRemoveRow2, true, "SUM(B:B)+SUM(2:2)"},
      {"SUM(A:C)+C1", kRemoveColB, true, "SUM(A:B)+B1"},
      {"B1&B:B", kRemoveColB, true, "#REF!&#REF!"},
      {"C1+A1", kInsertColB, true, "D1+A1"},
      {"\"A3 B3\"&A3", kRemoveRow2, true, "\"A3 B3\"&A2"},  // text in quotes stays
      {"LOG10(A3)+ATAN2(1,2)", kRemoveRow2, true, "LOG10(A2)+ATAN2(1,2)"},
      {"[1]Data!A3+Data!A3", kRemoveRow2, false, "[1]Data!A3+Data!A2"},
      {"Table1[Total]+A3", kRemoveRow2, true, "Table1[Total]+A2"},
      {"IF(ISERROR(#REF!),A3,1.5E3)", kRemoveRow2, true, "IF(ISERROR(#REF!),A2,1.5E3)"},
      {"'It''s'!A3", kRemoveRow2, false, "'It''s'!A3"},
  };
  for (const auto& c : cases) {
    // The cases move sheet Data, except the one that names It's: it moves Another, so its
    // reference has to stay.
    std::string sheet = c.formula.find("It''s") != std::string::npos ? "Another" : "Data";
    EXPECT_EQ(MoveFormula(c.formula, sheet, c.on_moved, c.shift), c.want) << c.formula;
  }
  // The name is compared with its quotes undone but written back with the apostrophe still
  // doubled.
  EXPECT_EQ(MoveFormula("'It''s'!A3", "It's", false, kRemoveRow2), "'It''s'!A2");
}

TEST(ReferencesTest, RangeListsLoseRemovedRanges) {
  EXPECT_EQ(MoveRangeList("A2 B1:B4 C2:D2", kRemoveRow2), "B1:B3");
  EXPECT_EQ(MoveRangeList("A1:C3", kInsertColB), "A1:D3");
  EXPECT_EQ(MoveRange("$A$2:$B$5", kRemoveRow2), "$A$2:$B$4");
  EXPECT_EQ(MoveRange("B2", kRemoveColB), std::nullopt);
  // The last row has nowhere to go when a row is inserted above it, so nothing of the span is
  // left.
  EXPECT_EQ(MoveSpan(1048576, 1048576, {Shift::Axis::kRow, 5, +1}), std::nullopt);
}

TEST(ReferencesTest, SharedFormulasFillRelativeReferences) {
  // Two down and one right: A2 becomes B4, C$2 moves only its column to D$2, and $B$1 stays.
  EXPECT_EQ(TranslateFormula("A2*$B$1+SUM(C$2:C2)", 2, 1), "B4*$B$1+SUM(D$2:D4)");
  EXPECT_EQ(TranslateFormula("Data!A2+'X Y'!$A2", 1, 0), "Data!A3+'X Y'!$A3");
  // Row 2 moved up by two would be row 0, which is off the sheet.
  EXPECT_EQ(TranslateFormula("A2", -2, 0), "#REF!");
}

}  // namespace
}  // namespace kv::lib::xlsx

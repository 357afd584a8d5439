// Date rendering of stored numbers under the usual format codes.
#include "lib/xlsx/number_format.h"

#include <gtest/gtest.h>

namespace kv::lib::xlsx {
namespace {

// Checks rendering and format detection through the public functions. The table pairs stored text
// and a format code with the expected result, covering month against minute, the days around
// serial 60, and values handed back unchanged. The second test feeds codes that must not count as
// dates, then two built-in ones that must.
TEST(NumberFormatTest, RendersDatesAndTimes) {
  struct Case {
    std::string value;
    std::string_view code;
    std::string_view want;
  } cases[] = {
      {"43861", "mm-dd-yy", "01-31-20"},
      {"43861.586805555555", "yyyy\\-mm\\-dd hh:mm", "2020-01-31 14:05"},
      {"43861.586805555555", "m/d/yy hh:mm", "1/31/20 14:05"},
      {"43861.586805555555", "h:mm AM/PM", "2:05 PM"},
      {"43861", "dddd, mmmm d, yyyy", "Friday, January 31, 2020"},
      {"43861", "d-mmm-yy", "31-Jan-20"},
      {"0.5", "hh:mm:ss", "12:00:00"},
      {"1", "yyyy-mm-dd", "1900-01-01"},
      {"60", "yyyy-mm-dd", "1900-02-29"},
      {"61", "yyyy-mm-dd", "1900-03-01"},
      {"25569", "yyyy-mm-dd \"at\" hh:mm", "1970-01-01 at 00:00"},
      {"abc", "yyyy", "abc"},
      {"-1", "yyyy", "-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value + " " + std::string(c.code));
    // Detection looks at the code alone, so it holds for the "abc" and "-1" rows too.
    EXPECT_TRUE(IsDateFormat(c.code));
    EXPECT_EQ(FormatDate(c.value, c.code, false), c.want);
  }
  EXPECT_EQ(FormatDate("0", "yyyy-mm-dd", true), "1904-01-01");
}

TEST(NumberFormatTest, TellsDateFormatsFromOthers) {
  // The letters in "days" and [Red] would count as fields if quotes and brackets were not skipped.
  for (std::string_view code : {"", "0.00", "#,##0", "0%", "\"days\" 0", "[Red]0.00", "@"}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(IsDateFormat(code));
  }
  EXPECT_TRUE(IsDateFormat(BuiltInFormat(14)));
  EXPECT_TRUE(IsDateFormat(BuiltInFormat(22)));
  EXPECT_EQ(UnixToSerial(0), 25569.0);
}

}  // namespace
}  // namespace kv::lib::xlsx

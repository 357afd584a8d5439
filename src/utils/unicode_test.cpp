// Case mapping and white space on UTF-8 text.
#include "utils/unicode.h"

#include <gtest/gtest.h>

namespace kv::utils {
namespace {

TEST(UnicodeTest, CaseMapsRuneByRune) {
  struct Case {
    std::string_view in, lower, upper;
  } cases[] = {
      {"First Name", "first name", "FIRST NAME"},
      {"ÄÖÜ straße", "äöü straße", "ÄÖÜ STRAßE"},  // ß has no one-rune upper case
      {"ΣΑΣ Ǆ", "σασ ǆ", "ΣΑΣ Ǆ"},
      {"", "", ""},
      {"a\xff" "b", "a\xef\xbf\xbd" "b", "A\xef\xbf\xbd" "B"},  // an invalid byte becomes U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ToLower(c.in), c.lower);
    EXPECT_EQ(ToUpper(c.in), c.upper);
  }
}

TEST(UnicodeTest, SpaceAtTheStart) {
  EXPECT_TRUE(StartsWithSpace(" a"));
  EXPECT_TRUE(StartsWithSpace("\ta"));
  EXPECT_TRUE(StartsWithSpace("\xc2\xa0x"));      // no-break space
  EXPECT_TRUE(StartsWithSpace("\xe3\x80\x80"));  // ideographic space
  EXPECT_FALSE(StartsWithSpace("a "));
  EXPECT_FALSE(StartsWithSpace(""));
  EXPECT_FALSE(StartsWithSpace("\xe2\x80\x8b"));  // zero-width space is not white space
}

}  // namespace
}  // namespace kv::utils

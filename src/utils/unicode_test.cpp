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
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b",
       "A\xef\xbf\xbd"
       "B"},  // an invalid byte becomes U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ToLower(c.in), c.lower);
    EXPECT_EQ(ToUpper(c.in), c.upper);
  }
}

TEST(UnicodeTest, DecodeRuneRefusesBytesThatStartNoSequence) {
  struct Case {
    std::string_view in;
    char32_t want;
    std::size_t size;
  } cases[] = {
      {"\xC3\xA9", 0xE9, 2},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF8\x80\x80", 0xFFFD, 1},  // 0xF5..0xFF lead nothing
      {"\xFF\xBF\xBF", 0xFFFD, 1},
      {"\xE0\x80\x80", 0xFFFD, 1},  // overlong
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    std::size_t size = 9;
    EXPECT_EQ(DecodeRune(c.in, 0, size), c.want);
    EXPECT_EQ(size, c.size);
  }
}

TEST(UnicodeTest, SpaceAtTheStart) {
  EXPECT_TRUE(StartsWithSpace(" a"));
  EXPECT_TRUE(StartsWithSpace("\ta"));
  EXPECT_TRUE(StartsWithSpace("\xc2\xa0x"));     // no-break space
  EXPECT_TRUE(StartsWithSpace("\xe3\x80\x80"));  // ideographic space
  EXPECT_FALSE(StartsWithSpace("a "));
  EXPECT_FALSE(StartsWithSpace(""));
  EXPECT_FALSE(StartsWithSpace("\xe2\x80\x8b"));  // zero-width space is not white space
}

}  // namespace
}  // namespace kv::utils

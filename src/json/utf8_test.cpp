/*
 * Checks the UTF-8 codec in both directions, one code point at a time and over whole texts. The
 * inputs are byte strings written as hex escapes, with malformed ones beside the valid forms.
 */
#include "json/utf8.h"

#include <gtest/gtest.h>

namespace kv::json::utf8 {
namespace {

// The literal "\xC3" "a" is split because 'a' is a hex digit and would otherwise join the escape.
TEST(Utf8Test, DecodesStrictlyAndReportsTheLength) {
  struct Case {
    std::string_view in;
    std::optional<char32_t> want;  // nullopt: no valid sequence at 0
    // Also what ValidLength must return, so 0 where nothing decodes.
    std::size_t len;
  } cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xC0\xAF", std::nullopt, 0},          // overlong '/'
      {"\xE0\x80\xAF", std::nullopt, 0},      // overlong, three bytes
      {"\xED\xA0\x80", std::nullopt, 0},      // surrogate U+D800
      {"\xF4\x90\x80\x80", std::nullopt, 0},  // beyond U+10FFFF
      {"\xE2\x82", std::nullopt, 0},          // truncated
      {"\x80", std::nullopt, 0},              // lone continuation byte
      {"\xC3"
       "a",
       std::nullopt, 0},  // continuation missing
      {"\xF8\x88\x80\x80\x80", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    auto r = Decode(c.in, 0);
    ASSERT_EQ(r.has_value(), c.want.has_value());
    EXPECT_EQ(ValidLength(c.in, 0), c.len);
    if (r) {
      EXPECT_EQ(r->cp, *c.want);
      EXPECT_EQ(r->len, c.len);
    }
  }
}

TEST(Utf8Test, EncodesEveryLengthAndReplacesWhatIsNoCodePoint) {
  struct Case {
    char32_t in;
    std::string_view want;
  } cases[] = {
      {U'a', "a"},
      {0xE9, "\xC3\xA9"},
      {0x20AC, "\xE2\x82\xAC"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0xD800, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // The cast is needed since C++20 streams refuse char32_t.
    SCOPED_TRACE(static_cast<unsigned>(c.in));
    EXPECT_EQ(Encode(c.in), c.want);
    // Starting from a non-empty string shows that Append keeps what is already there.
    std::string out = "x";
    Append(out, c.in);
    EXPECT_EQ(out, "x" + std::string(c.want));
  }
}

TEST(Utf8Test, DecodesATextWithOneReplacementPerBadByte) {
  // FF, E2 and 82 give one U+FFFD each: the cut sequence E2 82 is not merged into one, and the z
  // after it survives.
  EXPECT_EQ(DecodeAll("a\xC3\xA9\xFF\xE2\x82z"), (std::u32string{U'a', 0xE9, 0xFFFD, 0xFFFD, 0xFFFD, U'z'}));
  EXPECT_TRUE(Valid(""));
  EXPECT_TRUE(Valid("plain \xE2\x82\xAC \xF0\x9F\x98\x80"));
  EXPECT_FALSE(Valid("ok\xED\xA0\x80"));
  EXPECT_FALSE(Valid("\xE2\x82"));
}

}  // namespace
}  // namespace kv::json::utf8

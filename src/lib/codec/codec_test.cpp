/*
 * Checks base64 and hex in both directions on short texts, including bytes that are not printable,
 * and the inputs the decoders must refuse.
 */
#include "lib/codec/codec.h"

#include <gtest/gtest.h>

namespace kv::lib::codec {
namespace {

TEST(CodecTest, Base64RoundTripsAndRefusesJunk) {
  struct Case {
    std::string_view plain, encoded;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string_view("\0\xff", 2), "AP8="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(Base64Encode(c.plain), c.encoded);
    EXPECT_EQ(Base64Decode(c.encoded), std::string(c.plain));
  }
  // In turn: a bad length, too much padding, a foreign character, padding in front, and padding in
  // the middle.
  for (std::string_view bad : {"Zg=", "Z===", "Zm9v!A==", "=Zm9", "Zg==Zg=="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Base64Decode(bad).has_value());
  }
}

TEST(CodecTest, HexTakesEitherCase) {
  // The explicit length keeps the leading NUL from ending the text.
  EXPECT_EQ(HexEncode(std::string_view("\x00\xab\x10", 3)), "00ab10");
  EXPECT_EQ(HexDecode("00AB10"), std::string("\x00\xab\x10", 3));
  EXPECT_EQ(HexDecode("00ab10"), std::string("\x00\xab\x10", 3));
  EXPECT_FALSE(HexDecode("abc").has_value());
  EXPECT_FALSE(HexDecode("zz").has_value());
}

}  // namespace
}  // namespace kv::lib::codec

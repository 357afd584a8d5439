// The lenient prime reader and the strict readers of the cloud's hex fields.
#include "lib/srp/hex.h"

#include <gtest/gtest.h>

#include <optional>

namespace kv::lib::srp {
namespace {

// Feeds tables of texts to the hex readers and compares the bytes, or the refusal, with each row.
// The lenient reader has a table without refusals; the strict two share one with a column each,
// where nullopt stands for a refusal.
TEST(Hex, BytesFromHexStringSkipsLayoutAndDropsUnpairedDigit) {
  struct Case {
    std::string_view in;
    Bytes want;
  } cases[] = {
      {"", {}},          {"0aFf", {0x0a, 0xff}}, {" 01\t02\n03 \r\n04 ", {1, 2, 3, 4}},
      {"0 1 2", {0x01}},  // the third digit has no partner
      {"abc", {0xab}},   {"xx12yy3", {0x12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(BytesFromHexString(c.in), c.want);
  }
}

// Only the row "abc" parts the two strict readers: DecodeHex refuses it, DecodeHexNumber reads it
// as "0abc".
TEST(Hex, CloudFields) {
  struct Case {
    std::string_view in;
    std::optional<Bytes> bytes;   // DecodeHex
    std::optional<Bytes> number;  // DecodeHexNumber
  } cases[] = {
      {"", Bytes{}, Bytes{}},
      {"00ab", Bytes{0x00, 0xab}, Bytes{0x00, 0xab}},
      {"ABcd", Bytes{0xab, 0xcd}, Bytes{0xab, 0xcd}},
      {"abc", std::nullopt, Bytes{0x0a, 0xbc}},
      {"0g", std::nullopt, std::nullopt},
      {"ab cd", std::nullopt, std::nullopt},
      {"0xab", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto b = DecodeHex(c.in);
    auto n = DecodeHexNumber(c.in);
    EXPECT_EQ(b.has_value(), c.bytes.has_value());
    // Bytes are compared only when both sides hold some; a difference in success is already
    // reported above.
    if (b && c.bytes) {
      EXPECT_EQ(*b, *c.bytes);
    }
    EXPECT_EQ(n.has_value(), c.number.has_value());
    if (n && c.number) {
      EXPECT_EQ(*n, *c.number);
    }
  }
  EXPECT_EQ(EncodeHex(Bytes{0x00, 0xab, 0x0f}), "00ab0f");
}

}  // namespace
}  // namespace kv::lib::srp

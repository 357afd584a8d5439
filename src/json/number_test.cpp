/*
 * Checks the boundary between numbers that become a 64-bit float or an integer and numbers whose
 * text is kept. The first test sends text through ParseKeepingNumbers and back through Write, so a
 * kept number must return byte for byte and the others in the writer's form. The next tests look
 * at what a reader sees in the parsed value and at text that must be refused; the last puts single
 * numbers to KeepsText directly.
 */
#include "json/number.h"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.h"

namespace kv::json {
namespace {

// A failed write comes back as text that no case expects, so the mismatch shows the error.
std::string Written(const nlohmann::json& v) {
  auto text = Write(v);
  return text ? *text : "write failed: " + text.error().text;
}

// 18446744073709551615 fits 64 bits, so it is not kept; as a float it becomes 2^64, written
// 18446744073709552000. Members come back sorted by key, because nlohmann::json holds objects in a
// sorted map, so "k" moves to the front.
TEST(ParseKeepingNumbers, KeepsWhatADoubleCannotCarryAndRoundsTheRest) {
  struct Case {
    std::string_view in;
    std::string_view out;  // written again by the Go-compatible writer
  } cases[] = {
      {R"({"e":1e400})", R"({"e":1e400})"},
      {R"({"e":-1E+400})", R"({"e":-1E+400})"},
      {R"({"e":1e-400})", R"({"e":1e-400})"},
      {R"({"n":123456789012345678901234567890})", R"({"n":123456789012345678901234567890})"},
      {R"({"n":-9223372036854775809})", R"({"n":-9223372036854775809})"},
      {R"({"n":18446744073709551616})", R"({"n":18446744073709551616})"},
      // Within range: read as 64-bit floats, written in their shortest form.
      {R"({"n":18446744073709551615})", R"({"n":18446744073709552000})"},
      {R"({"n":-9223372036854775808})", R"({"n":-9223372036854776000})"},
      {R"({"f":1.50,"g":1e3,"h":0e400,"z":-0.0})", R"({"f":1.5,"g":1000,"h":0,"z":-0})"},
      {R"({"d":5e-324,"m":1.7976931348623157e308})", R"({"d":5e-324,"m":1.7976931348623157e+308})"},
      // Every place a number can stand, with the numbers around it counted right.
      {R"([1,1e400,{"a":[2,-2e999,"1e400",3]},4.5,123456789012345678901234567890,1e-999])",
       R"([1,1e400,{"a":[2,-2e999,"1e400",3]},4.5,123456789012345678901234567890,1e-999])"},
      {R"({"s\"1e400":"x\\","k":1e400})", R"({"k":1e400,"s\"1e400":"x\\"})"},
      {"1e400", "1e400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto v = ParseKeepingNumbers(c.in);
    ASSERT_FALSE(v.is_discarded());
    EXPECT_EQ(Written(v), c.out);
  }
}

TEST(ParseKeepingNumbers, KeptNumbersAreNoNumbersToReaders) {
  auto v = ParseKeepingNumbers(R"({"e":1e400,"n":1,"i":2})");
  EXPECT_FALSE(v["e"].is_number());
  EXPECT_EQ(NumberTextOf(v["e"]).value_or(""), "1e400");
  EXPECT_TRUE(v["n"].is_number_float());
  EXPECT_FALSE(NumberTextOf(v["n"]));
  auto as_read = ParseKeepingNumbers(R"({"i":2,"e":1e400})", Numbers::kAsRead);
  EXPECT_TRUE(as_read["i"].is_number_unsigned());
  EXPECT_EQ(NumberTextOf(as_read["e"]).value_or(""), "1e400");
}

TEST(ParseKeepingNumbers, RefusesWhatNlohmannRefuses) {
  for (std::string_view bad : {"", "{", R"({"e":01e400})", R"({"e":1e400-1})", R"({"e":1e400 1})",
                               R"({"e":1e400,})", "[1e400", R"(["\"],1e400])", "{\"a\":\"\xff\",\"e\":1e400}",
                               "[1e400]x", "- 1e400", "[+1e400]", "[.1e400]", "[1.e400]", "[1e+]"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(ParseKeepingNumbers(bad).is_discarded());
  }
  // One level more than kMaxDepth, with balanced brackets, so depth alone refuses this text.
  std::string deep(10001, '[');
  deep += std::string(10001, ']');
  EXPECT_TRUE(ParseKeepingNumbers(deep).is_discarded());
  std::string at_limit(10000, '[');
  at_limit += std::string(10000, ']');
  EXPECT_FALSE(ParseKeepingNumbers(at_limit).is_discarded());
}

// 4.9e-324 rounds to the smallest double rather than to zero, so it is not kept; 0.0e-999 has only
// zeros before its exponent, so zero is its exact value. 12345678901234567890.5 has a fraction, so
// the 64-bit limit for whole numbers does not apply.
TEST(KeepsText, ByRangeAndByWholeness) {
  struct Case {
    std::string_view number;
    bool kept;
  } cases[] = {
      {"0", false},
      {"-0", false},
      {"18446744073709551615", false},
      {"18446744073709551616", true},
      {"-9223372036854775808", false},
      {"-9223372036854775809", true},
      {"1e308", false},
      {"1e309", true},
      {"-1e309", true},
      {"4.9e-324", false},
      {"1e-400", true},
      {"0.0e-999", false},
      {"0e999", false},
      {"1.5", false},
      {"12345678901234567890.5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(KeepsText(c.number), c.kept);
  }
}

}  // namespace
}  // namespace kv::json

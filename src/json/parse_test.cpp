// The bounded reader: nesting up to the bound is read, deeper text is refused before anything is built,
// whatever the brackets inside strings say.
#include "json/parse.h"

#include <gtest/gtest.h>

#include <string>

#include "json/decode.h"
#include "json/path.h"

namespace kv::json {
namespace {

// Its one member takes any JSON value, so a nested array fits it and only the depth can make the
// decode below fail.
struct Holder {
  nlohmann::json a;
};
KV_JSON_RECORD(Holder, KV_FIELD(a))

std::string Nested(int depth, std::string_view inner = "1") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

// In "brackets in a string" the escaped quote stands between the two runs: taking it for the end
// of the string would count 50,000 braces. "closed and reopened" opens 19,999 brackets but reaches
// depth 1 + 9,999 = 10,000 twice, so it passes only if closing brackets are subtracted.
TEST(ParseTest, RefusesNestingBeyondTheBound) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  } cases[] = {
      {"at the bound", Nested(kMaxDepth), true},
      {"one deeper", Nested(kMaxDepth + 1), false},
      {"100,000 levels", Nested(100000), false},
      {"1,000,000 levels", Nested(1000000), false},
      {"1,000,000 unclosed", std::string(1000000, '['), false},
      {"objects", std::string(20000, '{').append("\"a\":1").append(20000, '}'), false},
      {"brackets in a string", "[\"" + std::string(50000, '[') + "\\\"" + std::string(50000, '{') + "\"]",
       true},
      {"closed and reopened", "[" + Nested(kMaxDepth - 1) + "," + Nested(kMaxDepth - 1) + "]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& text = c.text;
    auto got = Parse(text);
    EXPECT_EQ(got.has_value(), c.ok);
    EXPECT_EQ(WithinDepth(c.text), c.ok);
    if (!c.ok) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text, "json: exceeded max depth");
      EXPECT_FALSE(Accept(text));
      EXPECT_FALSE(ParseOrdered(text).has_value());
    }
  }
}

// Get still finds the deep member, because the path scan counts brackets in a loop and builds
// nothing. The bound takes effect when Parse builds the value, which then comes back as null.
TEST(ParseTest, EveryReaderOfOutsideTextKeepsTheBound) {
  std::string deep = "{\"a\":" + Nested(100000) + "}";
  Holder h;
  auto decoded = Decode(deep, h);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().text, "json: exceeded max depth");
  auto at = Get(deep, "a");
  ASSERT_TRUE(at.has_value());
  EXPECT_TRUE(at->Parse().is_null()) << "a value read from raw text is bounded too";
  // The same lookup at 100 levels gives an array, so the null above comes from the depth and not
  // from the path.
  auto fine = Get("{\"a\":" + Nested(100) + "}", "a");
  ASSERT_TRUE(fine.has_value());
  EXPECT_TRUE(fine->Parse().is_array());
}

// Each text is longer than kMaxDepth bytes, since WithinDepth passes shorter ones without
// scanning. The first object closes at depth 0, which ends the scan before the 20,000 brackets
// behind it.
TEST(ParseTest, FirstValueOnlyLooksNoFurther) {
  EXPECT_TRUE(WithinDepth("{\"cmd\":1}\n" + std::string(20000, '['), true));
  EXPECT_FALSE(WithinDepth("{\"cmd\":1}\n" + std::string(20000, '['), false));
  EXPECT_FALSE(WithinDepth(Nested(20000), true));
}

TEST(ParseTest, NumbersAsFloats) {
  auto got = Parse("{\"n\":3,\"m\":[1,2.5]}", {.numbers_as_floats = true});
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE((*got)["n"].is_number_float());
  EXPECT_TRUE((*got)["m"][0].is_number_float());
  EXPECT_TRUE(Parse("{\"n\":3}")->at("n").is_number_integer());
  EXPECT_EQ(Parse("{\"n\":").error().text.rfind("json: ", 0), 0u);
}

}  // namespace
}  // namespace kv::json

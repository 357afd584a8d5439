#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv::json {
namespace {

using nlohmann::json;

TEST(Write, SortsKeysByBytesAndNests) {
  json v = json::parse(R"({"b":1,"a":[true,null,"x"],"é":{"z":1,"y":{}},"Z":2,"":[],"aa":0})");
  auto text = Write(v);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"":[],"Z":2,"a":[true,null,"x"],"aa":0,"b":1,"é":{"y":{},"z":1}})");
}

TEST(Write, OrderedKeepsInsertionOrder) {
  nlohmann::ordered_json v;
  v["Guid"] = "n1";
  v["Wires"] = nullptr;
  v["A"] = 1.5;
  auto text = WriteOrdered(v);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"Guid":"n1","Wires":null,"A":1.5})");
}

TEST(Quote, EscapesAsGoDoes) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"\"\\/", R"("\"\\/")"},
      {"\b\f\n\r\t", R"("\u0008\u000c\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"é€😀", "\"é€😀\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD is kept as it is
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},                      // cut-off sequence: one per byte
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate half
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"x\xC3", R"("x\ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(Quote, ConsoleStyleEscapesOnlyQuotesBackslashesAndControls) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"um1", R"("um1")"},
      {"<a&b>", R"("<a&b>")"},
      {"\"\\", R"("\"\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"é\xff\xE2\x80\xA8", "\"é\xff\xE2\x80\xA8\""},  // bytes above 0x7F unchanged, valid or not
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in, QuoteStyle::kConsole), c.want);
    std::string out = "pre";
    AppendQuoted(out, c.in, QuoteStyle::kConsole);
    EXPECT_EQ(out, "pre" + c.want);
  }
}

TEST(Write, KeysAreEscapedToo) {
  json v = {{"<k\xff>", 1}};
  EXPECT_EQ(Write(v).value(), R"({"\u003ck\ufffd\u003e":1})");
}

TEST(FormatFloat, MatchesGo) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1e-7, "1e-7"},
      {1e-6, "0.000001"},
      {1.5e-7, "1.5e-7"},
      {-1e-7, "-1e-7"},
      {123456789.0, "123456789"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.5, "1.5"},
      {100.0, "100"},
      {-2.5, "-2.5"},
      {12345.678, "12345.678"},
      {1.2345e25, "1.2345e+25"},
      {1e100, "1e+100"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {123456789012345680000.0, "123456789012345680000"},
      {0.000123, "0.000123"},
      {std::nan(""), "NaN"},
      {INFINITY, "+Inf"},
      {-INFINITY, "-Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatFloat(c.in), c.want);
  }
}

TEST(AppendFloatPlain, NeverUsesAnExponent) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {{1e21, "1000000000000000000000"}, {1e-7, "0.0000001"}, {1.5, "1.5"}, {-0.0, "-0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    AppendFloatPlain(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(Write, NumbersKeepTheirKind) {
  json v = json::array({std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<uint64_t>::max(), 100, 100.0, -0.0, 1e21});
  EXPECT_EQ(Write(v).value(),
            "[9223372036854775807,-9223372036854775808,18446744073709551615,100,100,-0,1e+21]");
}

TEST(Write, RefusesNonFiniteNumbersAnywhere) {
  struct Case {
    json v;
    const char* want;
  } cases[] = {
      {json(std::nan("")), "json: unsupported value: NaN"},
      {json::array({1, INFINITY}), "json: unsupported value: +Inf"},
      {json{{"a", {{"b", -INFINITY}}}}, "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = Write(c.v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.want);
  }
}

TEST(Write, DeepNestingDoesNotExhaustTheStack) {
  constexpr int kDepth = 200000;
  std::string text(kDepth, '[');
  text.append(kDepth, ']');
  json v = json::parse(text);
  auto r = Write(v);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, text);
}

TEST(Write, BinaryAsBase64) {
  json v = json::binary({'h', 'i', '!', 0xff});
  EXPECT_EQ(Write(v).value(), R"("aGkh/w==")");
}

TEST(WriteTo, AppendsToTheGivenText) {
  std::string out = "x=";
  ASSERT_TRUE(WriteTo(out, json{{"k", "<"}}));
  EXPECT_EQ(out, R"(x={"k":"\u003c"})");
}

}  // namespace
}  // namespace kv::json

#include "json/indent.h"

namespace kv::json {
namespace {

TEST(IndentTest, IndentsLikeGo) {
  EXPECT_EQ(
      Indent(R"({"a":[1,{"b":"x,y:{"}],"e":{},"f":[]})"),
      "{\n  \"a\": [\n    1,\n    {\n      \"b\": \"x,y:{\"\n    }\n  ],\n  \"e\": {},\n  \"f\": []\n}");
  EXPECT_EQ(Indent(R"("q\"[")"), R"("q\"[")");
  EXPECT_EQ(Indent("5"), "5");
}

}  // namespace
}  // namespace kv::json

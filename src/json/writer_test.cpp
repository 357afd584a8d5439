/*
 * Compares the JSON writer's texts byte for byte with the form Go's encoding/json gives. Fixed
 * cases pin key order, escapes, number forms, binary values and failures as literal texts. The
 * reference namespace holds a plain quoting function and a plain float formatter, and the two
 * AgreesWith tests feed seeded random inputs, plus chosen ones, to these and to the functions
 * under test. A change to the escaping or float rules therefore has to be made in the reference as
 * well as in the literals. A last part checks Indent on small texts.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/text_value.h"
#include "json/utf8.h"

namespace kv::json {
namespace {

using nlohmann::json;

TEST(Write, SortsKeysByBytesAndNests) {
  // The keys tell byte order from alphabetical order: the empty key comes first, "Z" (0x5A) before
  // "a" (0x61), "a" before its extension "aa", and "é" (0xC3 0xA9) after the ASCII keys.
  json v = json::parse(R"({"b":1,"a":[true,null,"x"],"é":{"z":1,"y":{}},"Z":2,"":[],"aa":0})");
  auto text = Write(v);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"":[],"Z":2,"a":[true,null,"x"],"aa":0,"b":1,"é":{"y":{},"z":1}})");
}

// Guid, Wires, A is not sorted order, so passing the record through the sorting json type would
// fail here.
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
    // The appending form must leave what the text already holds in place, which the "pre" prefix
    // shows.
    std::string out = "pre";
    AppendQuoted(out, c.in, QuoteStyle::kConsole);
    EXPECT_EQ(out, "pre" + c.want);
  }
}

TEST(Write, KeysAreEscapedToo) {
  // The inner pair starts with a string, so nlohmann reads the list as an object with one member,
  // not as an array.
  json v = {{"<k\xff>", 1}};
  EXPECT_EQ(Write(v).value(), R"({"\u003ck\ufffd\u003e":1})");
}

// The rows sit on both sides of the form limits: 1e20 and 1e-6 are still plain, 1e21 and 1e-7 take
// an exponent. 0.1 + 0.2 needs all 17 digits to read back as the same double.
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
  // The signed and unsigned limits would lose digits if they went through a double. The double
  // 100.0 prints like the integer 100, while -0.0 keeps its sign.
  json v = json::array({std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<uint64_t>::max(), 100, 100.0, -0.0, 1e21});
  EXPECT_EQ(Write(v).value(),
            "[9223372036854775807,-9223372036854775808,18446744073709551615,100,100,-0,1e+21]");
}

// The bad number stands at the top, in an array and two objects deep, so the failure has to travel
// out of nested values with its text unchanged.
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
  // A writer that called itself once per level would need 200000 stack frames here.
  constexpr int kDepth = 200000;
  std::string text(kDepth, '[');
  text.append(kDepth, ']');
  json v = json::parse(text);
  auto r = Write(v);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, text);
}

TEST(Write, BinaryAsBase64) {
  // The first three bytes fill one group, "aGkh"; the lone 0xff gives "/w==" with two padding
  // signs. The slash stays unescaped.
  json v = json::binary({'h', 'i', '!', 0xff});
  EXPECT_EQ(Write(v).value(), R"("aGkh/w==")");
}

TEST(Write, AValueKeptAsItsTextIsWrittenAsThatText) {
  json v = {{"b", JsonText(R"({"x":[1,"\u003c"]})")}, {"a", 1}};
  EXPECT_EQ(Write(v).value(), R"({"a":1,"b":{"x":[1,"\u003c"]}})");
  EXPECT_FALSE(JsonTextOf(json::binary({'1'})));  // a plain byte list stays one
  EXPECT_EQ(Write(json::binary({'1'})).value(), R"("MQ==")");
}

TEST(WriteTo, AppendsToTheGivenText) {
  std::string out = "x=";
  ASSERT_TRUE(WriteTo(out, json{{"k", "<"}}));
  EXPECT_EQ(out, R"(x={"k":"\u003c"})");
}

// The writer as it was first written, one byte and one append at a time: the reference the faster one
// must agree with on every input.
namespace reference {

// Byte-at-a-time quoting for both styles; `console` selects the %q-like rules, otherwise the JSON
// ones apply.
std::string Quote(std::string_view s, bool console) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // In console style bytes from 0x80 up count as plain and are copied without a UTF-8 check. In
    // JSON style they fail this test and reach the sequence check below, while 0x7F passes.
    bool safe = console ? c >= 0x20 && c != 0x7f && c != '"' && c != '\\'
                        : c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    if (safe) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Whatever gets here is a single ASCII byte that needs an escape, since console style has
    // already copied the high bytes.
    if (console || c < 0x80) {
      static constexpr char kHex[] = "0123456789abcdef";
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else {
        out += console ? "\\x" : "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
      ++i;
      continue;
    }
    // A length of 0 marks a byte that starts no valid sequence. Only that byte is skipped, so the
    // following one is judged on its own.
    std::size_t n = utf8::ValidLength(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
    } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      // Masking the last bit lets one test catch both E2 80 A8 and E2 80 A9; the last byte then
      // picks the escape. The valid length of 3 guarantees that both following bytes exist.
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out + "\"";
}

// Go's float text from the shortest scientific digits.
std::string Float(double d) {
  // Zero is settled first because -0.0 < 0 is false, so the sign test further down would lose the
  // minus.
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char sci[40];
  *std::to_chars(sci, sci + sizeof sci - 1, std::fabs(d), std::chars_format::scientific).ptr = '\0';
  // Collects the significant digits without the point: 12345.678 arrives as 1.2345678e+04 and
  // leaves "12345678". The loop ends at the 'e', so `d` must be finite.
  std::string digits;
  const char* p = sci;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  // Reading the exponent as a number drops its leading zero, so "e-07" becomes -7.
  int exp = std::atoi(p + 1);
  // The count of digits before the decimal point; zero or less means the value is below 1. For
  // 12345.678 it is 4 + 1 = 5, which splits the digits into "12345" and "678".
  int point = exp + 1;
  std::string out = d < 0 ? "-" : "";
  double abs = std::fabs(d);
  if (abs >= 1e-6 && abs < 1e21) {
    // 0.000123 has digits "123" and point -3, so three zeros go between "0." and the digits.
    if (point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    // With no digits left for a fraction the number is filled up with zeros: 100 has digits "1"
    // and point 3, hence two zeros.
    if (point >= static_cast<int>(digits.size()))
      return out + digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    return out + digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  // Exponent form: one digit, then a point only if more digits follow, so 1e21 gives "1e+21" and
  // not "1.e+21".
  out += digits[0];
  if (digits.size() > 1) out += "." + digits.substr(1);
  out += exp < 0 ? "e-" : "e+";
  if (exp > 0 && exp < 10) out += '0';
  return out + std::to_string(exp < 0 ? -exp : exp);
}

}  // namespace reference

TEST(Quote, AgreesWithTheByteAtATimeWriter) {
  // Pieces that every kind of byte and sequence meets, at every offset against the 16-byte blocks.
  const std::string pieces[] = {"a",
                                "Z",
                                " ",
                                "\"",
                                "\\",
                                "<",
                                ">",
                                "&",
                                "\x7f",
                                "\x1f",
                                std::string(1, '\0'),
                                "\n",
                                "\t",
                                "é",
                                "€",
                                "😀",
                                "\xE2\x80\xA8",
                                "\xE2\x80\xA9",
                                "\xff",
                                "\xC3",
                                "\xED\xA0\x80",
                                "\xF4\x90\x80\x80",
                                "\xE2\x82",
                                "/"};
  // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 4000; ++round) {
    std::string s;
    // Counts pieces, not bytes; several pieces are two to four bytes long. Zero is possible and
    // covers the empty text.
    int len = static_cast<int>(rng() % 48);
    for (int k = 0; k < len; ++k) {
      // Mostly plain letters, so that runs of safe bytes of every length occur.
      if (rng() % 3 != 0) {
        s += static_cast<char>('a' + rng() % 26);
      } else {
        s += pieces[rng() % std::size(pieces)];
      }
    }
    // Random texts hold control and invalid bytes, so the trace prints them in escaped form.
    SCOPED_TRACE(testing::PrintToString(s));
    EXPECT_EQ(Quote(s), reference::Quote(s, false));
    EXPECT_EQ(Quote(s, QuoteStyle::kConsole), reference::Quote(s, true));
    std::string out = "pre";
    AppendQuoted(out, s);
    EXPECT_EQ(out, "pre" + reference::Quote(s, false));
  }
  // Every single byte, alone and inside a longer plain text.
  for (int c = 0; c < 256; ++c) {
    std::string one(1, static_cast<char>(c));
    // The byte lands at offset 17, just past the first 16-byte block, with 20 plain bytes behind
    // it.
    std::string inside = std::string(17, 'x') + one + std::string(20, 'y');
    EXPECT_EQ(Quote(one), reference::Quote(one, false)) << c;
    EXPECT_EQ(Quote(inside), reference::Quote(inside, false)) << c;
    EXPECT_EQ(Quote(inside, QuoteStyle::kConsole), reference::Quote(inside, true)) << c;
  }
}

TEST(FormatFloat, AgreesWithTheShortestScientificDigits) {
  std::vector<double> values = {
      0.1,  0.2,     0.3,   1.0 / 3, 2.0 / 3, 71.52,  302.81, 1e-6,   9.999999e-7,
      1e21, 9.99e20, 1e15,  4.5e15,  0x1p50,  0x1p52, 0x1p53, 1e16,   123456.789,
      0.5,  0.25,    0.125, 1e-5,    5e-6,    1e17,   1e18,   1.1e-6, 0.000001234567890123};
  std::mt19937_64 rng(77);
  // Decimals of up to 17 digits with their point anywhere, as prices, rates and sums are written.
  for (int i = 0; i < 20000; ++i) {
    // The remainder is taken before the shift, giving up to 17 digits; shifting by 0 to 49 bits
    // then spreads the sizes down to very small numbers.
    std::uint64_t m = rng() % 100000000000000000ULL >> (rng() % 50);
    int k = static_cast<int>(rng() % 24);
    // Dividing by up to 10^23 moves the point across the whole number and below 1e-6, so both
    // output forms occur.
    values.push_back(static_cast<double>(m) / std::pow(10.0, k));
  }
  // And any double at all.
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = rng();
    double d;
    // Copies the bit pattern unchanged; converting the integer would only yield whole numbers.
    std::memcpy(&d, &bits, sizeof d);
    // NaN and infinities are left out: Write refuses them, and their to_chars text has no 'e' to
    // stop the reference's digit loop.
    if (std::isfinite(d)) values.push_back(d);
  }
  for (double v : values) {
    for (double d : {v, -v}) {
      SCOPED_TRACE(testing::PrintToString(d));
      EXPECT_EQ(FormatFloat(d), reference::Float(d));
      // Writing the value as JSON must give the same text as formatting it directly.
      EXPECT_EQ(Write(json(d)).value(), reference::Float(d));
    }
  }
}

TEST(Write, LongTextsAndManyMembersGrowTheOutput) {
  json v = json::object();
  // Member i holds i '<' signs of six output bytes each, about 269000 bytes of escapes in all, so
  // the output has to grow many times.
  for (int i = 0; i < 300; ++i) v["k" + std::to_string(i)] = std::string(static_cast<std::size_t>(i), '<');
  std::string want = "{";
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back("k" + std::to_string(i));
  // Text order is not number order: "k10" and "k100" come before "k2".
  std::sort(keys.begin(), keys.end());
  for (const auto& k : keys) {
    // The text is longer than the opening brace once a member is in, so the first one gets no
    // comma.
    if (want.size() > 1) want += ',';
    want += "\"" + k + "\":\"";
    // The key's number after the 'k' tells how many signs its value has.
    for (int n = std::stoi(k.substr(1)); n > 0; --n) want += "\\u003c";
    want += '"';
  }
  want += '}';
  EXPECT_EQ(Write(v).value(), want);
  auto small = Write(json::array({1, "a"}));  // a small one after a large one
  EXPECT_EQ(small.value(), R"([1,"a"])");
  EXPECT_LT(small->capacity(), 1024u);  // without the room the large one took
  // Starts from a text that is already large, to show that appending keeps it whole.
  std::string big(100000, 'x');
  ASSERT_TRUE(WriteTo(big, json{{"k", 1}}));
  EXPECT_EQ(big, std::string(100000, 'x') + R"({"k":1})");
}

}  // namespace
}  // namespace kv::json

#include "json/indent.h"

namespace kv::json {
namespace {

// Brackets, commas and colons inside strings must not break lines, and an escaped quote must not
// end the string. Empty containers stay on one line as {} and [].
TEST(IndentTest, IndentsLikeGo) {
  EXPECT_EQ(
      Indent(R"({"a":[1,{"b":"x,y:{"}],"e":{},"f":[]})"),
      "{\n  \"a\": [\n    1,\n    {\n      \"b\": \"x,y:{\"\n    }\n  ],\n  \"e\": {},\n  \"f\": []\n}");
  EXPECT_EQ(Indent(R"("q\"[")"), R"("q\"[")");
  EXPECT_EQ(Indent("5"), "5");
}

}  // namespace
}  // namespace kv::json

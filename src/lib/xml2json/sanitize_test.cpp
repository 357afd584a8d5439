// Trimming of element text and the JSON string form of texts.
#include "lib/xml2json/sanitize.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace kv::lib::xml2json {
namespace {

TEST(TrimTextTest, DropsBlankAndNonGraphicEnds) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"  a b  ", "a b"},
      {"\x01x\x7f", "x"},
      {"\xC2\xA0nbsp\xE3\x80\x80", "nbsp"},  // U+00A0, U+3000
      {"\xEF\xBB\xBF"
       "bom\xE2\x80\x8B",
       "bom"},                               // U+FEFF, U+200B
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},    // U+2028, U+2029
      {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},  // the euro sign is graphic
      {" \xFF ", "\xFF"},                    // a stray byte stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(TrimText(c.in), c.want);
  }
}

TEST(AppendJsonStringTest, EscapesAsTheConverterWritesThem) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"a\tb<c\nd", R"("a\tb\u003cc\nd")"},
      {"\r&>", R"("\r\u0026\u003e")"},
      {std::string_view("\x00\x1f", 2), R"("\u0000\u001f")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"x\xFFy", R"("x\ufffdy")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},            // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate
      {"\xE2\x82", R"("\ufffd\ufffd")"},            // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.want));
    std::string out = "pre";
    json::AppendQuoted(out, c.in);
    EXPECT_EQ(out, "pre" + std::string(c.want));
  }
}

}  // namespace
}  // namespace kv::lib::xml2json

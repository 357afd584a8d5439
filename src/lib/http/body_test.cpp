// Wire encoding of JSON bodies, first-value decoding of answers, and the error value's text and decoding.
#include "lib/http/body.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lib/http/http_error.h"

namespace kv::lib::http {
namespace {

// The table relies on Body's implicit constructors. A case without a wanted text expects
// EncodeJson to fail.
TEST(Body, EncodeJson) {
  // ordered_json keeps insertion order, so "z" comes first; a plain nlohmann::json would sort "a"
  // before it.
  nlohmann::ordered_json ordered;
  ordered["z"] = 1;
  ordered["a"] = "<";
  struct Case {
    const char* name;
    Body body;
    std::optional<std::string> want;
  } cases[] = {
      {"escapes in keys and strings", nlohmann::json{{"a<b", "x & y > z"}, {"n", 1}},
       R"({"a\u003cb":"x \u0026 y \u003e z","n":1})"},
      {"ordered keeps its order", ordered, R"({"z":1,"a":"\u003c"})"},
      {"NaN cannot be written", nlohmann::json(std::nan("")), std::nullopt},
      {"a stream is not JSON", Body::Stream{"x"}, std::nullopt},
      {"nothing is not JSON", Body{}, std::nullopt},
  };
  // Invalid UTF-8 is replaced, not refused.
  auto replaced = EncodeJson(nlohmann::json(std::string("bad \xff byte")));
  // The result is parsed back and compared as a value, so the check holds whether U+FFFD is
  // written as raw bytes or as an escape.
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(nlohmann::json::parse(*replaced), "bad \xef\xbf\xbd byte");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = EncodeJson(c.body);
    // Fatal on purpose: the comparison below dereferences the text and needs both sides to agree
    // that there is one.
    ASSERT_EQ(text.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(*text, *c.want);
    }
  }
}

// The error column counts only where no value is wanted. The rows with trailing garbage and with
// [1][2] show that reading stops after the first value.
TEST(Body, ReadFirstJsonValue) {
  struct Case {
    std::string_view in;
    std::optional<nlohmann::json> want;
    std::string_view error;
  } cases[] = {
      {"", std::nullopt, "EOF"},
      {" \r\n\t", std::nullopt, "EOF"},
      {R"({"ok": true)", std::nullopt, "unexpected EOF"},
      {R"({"ok": true} trailing garbage)", nlohmann::json{{"ok", true}}, ""},
      {R"([1][2])", nlohmann::json::array({1}), ""},
      {"  42\n", nlohmann::json(42), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = ReadFirstJsonValue(c.in);
    ASSERT_EQ(r.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(*r, *c.want);
    } else {
      EXPECT_EQ(r.error().text, c.error);
    }
  }
  // The wording of a syntax error is the parser's own, so the test only requires that it is not
  // mistaken for an empty body.
  auto bad = ReadFirstJsonValue("<html>");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().text, "EOF");
}

// A body that gives no usable field leaves the code 0 and the description empty. Fields are taken
// one by one: a string or fractional error_code is skipped while the description beside it is
// kept. Keys match without regard to case, and text after the first value is ignored.
TEST(HttpError, TextAndBodyDecoding) {
  struct Case {
    int status;
    std::string_view body;
    std::string_view text;
    std::string_view type;
  } cases[] = {
      {503, "", "503: [0] ", ""},
      {401, R"({"error_type":"auth","error_code":12,"error_description":"bad token"})", "401: [12] bad token",
       "auth"},
      {404, "<html><body>Not Found</body></html>", "404: [0] ", ""},
      {400, R"(["error_code", 3])", "400: [0] ", ""},
      {400, R"({"Error_Code":7,"ERROR_DESCRIPTION":"folded"})", "400: [7] folded", ""},
      {400, R"({"error_code":"7","error_description":"kept"})", "400: [0] kept",
       ""},  // wrong type: field skipped
      {400, R"({"error_code":1.5,"error_description":"x"})", "400: [0] x", ""},
      {500, R"({"error_code":-2} and more)", "500: [-2] ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // A new value for each case, so that fields set by one body cannot show up in the next.
    HttpError e;
    e.Status = c.status;
    DecodeErrorBody(std::string(c.body), e);
    EXPECT_EQ(e.Error(), c.text);
    EXPECT_EQ(e.Type, c.type);
  }
  // A decoding failure has no HttpError behind it, and callers tell the two kinds apart by Http()
  // being null.
  CallError decoding = CallError::Decoding("EOF");
  EXPECT_EQ(decoding.Http(), nullptr);
  EXPECT_EQ(decoding.Text(), "EOF");
  // A default HttpError carries status 503. HttpClient::Do returns exactly this value when a
  // request gets no answer, so changing the default would change what its callers see.
  CallError http = HttpError{};
  ASSERT_NE(http.Http(), nullptr);
  EXPECT_EQ(http.ToFailure().text, "503: [0] ");
}

// The 30-digit integer and 1e400 exceed what 64-bit integers and doubles hold, so a round trip
// through parsed values could not reproduce them. The other rows cover escapes that are added,
// escapes that are kept as written, and empty containers with and without inner space.
TEST(Body, CompactJsonKeepsNumbersAsWritten) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {" { \"big\" : 123456789012345678901234567890 ,\n \"e\": [1e400, -0.5E-3, 0] } ",
       R"({"big":123456789012345678901234567890,"e":[1e400,-0.5E-3,0]})"},
      {"\"<a & b>\"", R"("\u003ca \u0026 b\u003e")"},
      {"\"\\u00e9\\n\\\"\"", "\"\\u00e9\\n\\\"\""},
      {"\"line\xe2\x80\xa8sep\"", R"("line\u2028sep")"},
      {"\"bad \xff byte\"", "\"bad \xef\xbf\xbd byte\""},
      {"[ ]", "[]"},
      {"{}", "{}"},
      {"true", "true"},
      {"null", "null"},
  };
  // The trace names the input, since a failure inside the loop would otherwise show the same
  // source line for every row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto out = CompactJson(c.in);
    ASSERT_TRUE(out.has_value()) << out.error().text;
    EXPECT_EQ(*out, c.want);
  }
}

// Each message gives the offending byte and the place in the grammar. In {"a":1,} the comma
// demands another key, so the brace is reported as a bad key start and not as a close. In "1.e5"
// the 'e' is refused because a digit must follow the point.
TEST(Body, CompactJsonNamesTheCause) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"  ", "unexpected end of JSON input"},
      {"{\"a\":1", "unexpected end of JSON input"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "unexpected end of JSON input"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"tru", "unexpected end of JSON input"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\q\"", "invalid character 'q' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto out = CompactJson(c.in);
    // On an unexpected success the compacted text is printed, which shows what was accepted.
    ASSERT_FALSE(out.has_value()) << *out;
    EXPECT_EQ(out.error().text, c.want);
  }
}

}  // namespace
}  // namespace kv::lib::http

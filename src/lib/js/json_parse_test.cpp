// The heap's own JSON.parse against the interpreter's, in the same heap: every text of the tables goes
// through both, and the two values must agree in every member, its place, its attributes and its number
// down to the sign of zero, and failures in their error text.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "json/number.h"
#include "lib/js/heap.h"

namespace kv::lib::js {
namespace {

// Compares JSON.parse(text) with fastParse(text); out is "same" or what differed.
constexpr char kCompare[] = R"js(
function same(a, b) {
  if (typeof a !== typeof b) return false;
  if (typeof a === 'number') return (a === b && 1 / a === 1 / b) || (a !== a && b !== b);
  if (a === null || typeof a !== 'object') return a === b;
  if (b === null || Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  var ka = Object.getOwnPropertyNames(a), kb = Object.getOwnPropertyNames(b);
  if (ka.join('\u0000') !== kb.join('\u0000')) return false;
  for (var i = 0; i < ka.length; i++) {
    var da = Object.getOwnPropertyDescriptor(a, ka[i]), db = Object.getOwnPropertyDescriptor(b, ka[i]);
    if (da.writable !== db.writable || da.enumerable !== db.enumerable ||
        da.configurable !== db.configurable || !same(da.value, db.value)) return false;
  }
  return true;
}
var a, b, ea = 'none', eb = 'none';
try { a = JSON.parse(text); } catch (e) { ea = String(e); }
try { b = fastParse(text); } catch (e) { eb = String(e); }
out = ea !== eb ? ea + ' / ' + eb : same(a, b) ? 'same' : JSON.stringify(a) + ' / ' + JSON.stringify(b);
)js";

// Runs text through both parsers; taken tells whether the heap read it (else it fell back).
std::string Compare(Heap& h, const std::string& text, bool* taken = nullptr) {
  auto r = h.SetJsonText("text", text);
  if (!r) return "error: " + r.error().text;
  if (taken) *taken = *r != JsonRead::kUnread;
  if (auto r = h.Run(kCompare); !r) return "error: " + r.error().text;
  auto out = h.Get("out");
  if (!out) return "error: " + out.error().text;
  return out->get<std::string>();
}

Heap ParseHeap() {
  auto h = Heap::Create();
  EXPECT_TRUE(h.has_value());
  EXPECT_TRUE(h->DefineJsonParse("fastParse"));
  return std::move(*h);
}

TEST(JsonParse, AgreesWithTheInterpreter) {
  struct Case {
    std::string text;
    bool taken;  // whether the heap reads it rather than the interpreter
  } cases[] = {
      {R"({"id":"abc123","payload":{"a":[1,2,{"b":null}],"c":true,"d":false}})", true},
      {"[0, -0, 1, -1, 0.5, 1e0, 1E+2, -1.5e-3, 0e7]", true},
      {"[9007199254740992, 9007199254740993, 18446744073709551616, 123456789012345678901]", true},
      {"[1e21, 1e-7, 123e-20, 0.30000000000000004, 0.1, 71.52, 22.61]", true},
      // Up to 15 digits and 22 places (read as integer over power of ten), and just beyond either.
      {"[-0.0, 0.00, 1.50, 123456789012345, -1234567890.12345, 9.99999999999999, 0.000123456789012345, "
       "0.0000000000000000000001, 0.00000000000000000000001, 4503599627370495.5, 1234567890123456, "
       "0.1000000000000000, 100000000000000000000000, 0.3, 2.675, 1.005, 8.589973e9]",
       true},
      {"[5e-324, 2.2250738585072014e-308, 1.7976931348623157e308]", true},
      {"[1e400]", true},
      {"[-1e400, 1e-400, 1e23, 8.5e15, 9007199254740993.0]", true},
      {"[0.10000000000000000000000000001, 123456789012345678901234567890e-10]", true},
      {R"(["", "plain", "caf\u00e9 \u20ac \ud83d\ude00", "\u2028\u2029", "\u0000\u001f"])", true},
      {"[\"caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\xA8\"]", true},
      {"[\"astral \xF0\x9F\x98\x80\"]", false},
      {R"(["\"\\\/\b\f\n\r\t"])", true},
      // Long texts, read 16 bytes at a time: what stops the fast scan at every offset of a block.
      {R"(["0123456789abcdef\"0123456789abcde\\x", "0123456789abcdefghijklmnopqrstu\n"])", true},
      {"[\"0123456789abcdefghi\xC3\xA9jklmnopqrstuvwxyz\xE2\x82\xAC"
       "0123456789abcdef\"]",
       true},
      {"[\"0123456789abcdefghijklmnopq\x7F\"]", true},
      {"[\"0123456789abcdefghijklmnopq\x01rstuvwxyz\"]", false},
      {"[\"0123456789abcdefghijklmnopqrstu\xFFvwxyz\"]", false},
      {"[\"0123456789abcdefghijklmnopqrstuvwxyz", false},
      {R"(["\ud800"])", false},
      {R"(["\udc00x"])", false},
      {R"(["\ud800\u0041"])", false},
      {"{}", true},
      {"[]", true},
      {"[[], {}, [[[]]], {\"a\": {\"b\": {}}}]", true},
      {R"({"a":1,"b":2,"a":3})", true},
      {R"({"__proto__":{"x":1},"y":2})", true},
      {R"({"__proto__":1,"__proto__":[2]})", true},
      {R"({"2":"two","b":"bee","1":"one","0":0})", true},
      {R"({"toString":1,"hasOwnProperty":2,"constructor":3})", true},
      {" \t\r\n{ \"a\" : [ 1 , 2 ] } \n", true},
      {"\"top\"", true},
      {"42", true},
      {"null", true},
      // What the heap refuses, where the interpreter has the last word (most are errors there).
      {"", false},
      {"{", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"[01]", false},
      {"[1.]", false},
      {"[.5]", false},
      {"[+1]", false},
      {"[1e]", false},
      {"[1.2.3]", false},
      {"[\"a\tb\"]", false},
      {"[\"\\x41\"]", false},
      {"[\"\\u12\"]", false},
      {"{\"a\" 1}", false},
      {"{} x", false},
      {"[true false]", false},
      {"[nul]", false},
      {"[NaN]", false},
      {"[Infinity]", false},
      // Exponents the interpreter's conversion refuses with a RangeError.
      {"[1e10000001]", false},
      {"{\"a\":123456789012345678e-99999999}", false},
      {"\xEF\xBB\xBF{}", false},
      {"{\"bad\":\"\xC0\xAF\"}", false},
      {"{\"bad\":\"\xED\xA0\x80\"}", false},
      {"{\"bad\":\"\xFF\"}", false},
      {"[1]\v", false},
      {std::string("[\"nul\0inside\"]", 14), false},
      {std::string(501, '[') + std::string(501, ']'), false},
      {std::string(500, '[') + std::string(500, ']'), true},
      {std::string(1001, '[') + std::string(1001, ']'), false},
  };
  Heap h = ParseHeap();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    bool taken = false;
    EXPECT_EQ(Compare(h, c.text, &taken), "same");
    EXPECT_EQ(taken, c.taken);
  }
}

// A fault at any place of a text (cut short there, a byte put in or replaced there) leaves the reader with
// nothing built: the interpreter then reads the text as it does, and the next text is read as ever. The heap
// reads exactly what a strict RFC 8259 parser takes (numbers beyond a double's range included), when no
// character lies beyond U+FFFF.
TEST(JsonParse, FaultsAtEveryPlaceAreTheInterpretersToRead) {
  const std::string base =
      R"({"a":[1,-0.5,2e3,12345678901234567890,true,false,null],"b\u00e9":{"c":"d\n","":[]},)"
      "\"t\":\"caf\xC3\xA9 \xE2\x82\xAC ghijklmnopqrstuvwxyz\",\"o\":{},\"a\":{\"x\":[[{}]]}}";
  // An exponent beyond 10,000,000 of a number the interpreter converts (more than 15 digits here) is the
  // interpreter's to refuse, with a RangeError.
  auto huge_exponent = [](const std::string& text) {
    for (std::size_t i = 0; (i = text.find_first_of("eE", i)) != std::string::npos; ++i) {
      std::size_t at = text.find_first_not_of("+-", i + 1, 2), end = text.find_first_not_of("0123456789", at);
      if (at == std::string::npos || end == at) continue;
      std::string digits = text.substr(at, end - at);
      digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
      if (digits.size() > 8 || (!digits.empty() && std::stol(digits) > 10000000)) return true;
    }
    return false;
  };
  auto strict = [&](const std::string& text) {
    return !::kv::json::ParseKeepingNumbers(text).is_discarded() && !huge_exponent(text);
  };
  ASSERT_TRUE(strict(base));
  const char bytes[] = {'\x01', '"', '\\', '{', '}', '[',    ']',    ',',   ':',
                        '0',    '-', 'e',  'x', ' ', '\xC3', '\xED', '\xFF'};
  Heap h = ParseHeap();
  auto check = [&](const std::string& text) {
    SCOPED_TRACE(text);
    bool taken = false;
    ASSERT_EQ(Compare(h, text, &taken), "same");
    ASSERT_EQ(taken, strict(text));
  };
  for (std::size_t at = 0; at <= base.size(); ++at) {
    check(base.substr(0, at));
    for (char b : bytes) {
      check(base.substr(0, at) + b + base.substr(at));
      if (at < base.size()) check(base.substr(0, at) + b + base.substr(at + 1));
    }
  }
  check(base);
}

// Nesting up to 500 levels is read, deeper is the interpreter's; a fault deep inside unwinds it all.
TEST(JsonParse, DeepNestingIsReadUpToItsBound) {
  Heap h = ParseHeap();
  auto nest = [](int depth, std::string_view inner) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += i % 2 == 0 ? "{\"k\":[" : "";
      close.insert(0, i % 2 == 0 ? "]}" : "");
    }
    return open + std::string(inner) + close;
  };
  struct Case {
    std::string text;
    bool taken;
  } cases[] = {
      {nest(500, "1"), true},     // 250 objects and 250 arrays
      {nest(502, "1"), false},    // 251 of each
      {nest(500, "[]"), false},   // one more array
      {nest(498, "[{}]"), true},  // 500 again
      {nest(500, "1,"), false},
      {nest(500, "\"\\x\""), false},
      {std::string(499, '[') + "{\"a\":{}}" + std::string(499, ']'), false},
      {std::string(498, '[') + "{\"a\":{}}" + std::string(498, ']'), true},
      {std::string(100000, '[') + std::string(100000, ']'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    bool taken = false;
    EXPECT_EQ(Compare(h, c.text, &taken), "same");
    EXPECT_EQ(taken, c.taken);
  }
}

// Arrays and objects too big to wait whole on the stack: the first values held, the rest put in as they
// come, the value the same; nested ones inside them too.
TEST(JsonParse, HugeArraysAndObjectsAgree) {
  Heap h = ParseHeap();
  std::string array = "[", object = "{", mixed = "[";
  for (int i = 0; i < 70000; ++i) {
    if (i > 0) array += ',', object += ',', mixed += ',';
    array += std::to_string(i % 7 == 0 ? -i : i);
    object += "\"k" + std::to_string(i % 40000) + "\":" + std::to_string(i);
    mixed += i % 1000 == 0 ? "{\"a\":[" + std::to_string(i) + ",\"x\"],\"b\":{}}" : "\"s\"";
  }
  array += "]", object += "}", mixed += "]";
  for (const std::string& text : {array, object, mixed, "[" + object + "," + array + "]"}) {
    bool taken = false;
    EXPECT_EQ(Compare(h, text, &taken), "same");
    EXPECT_TRUE(taken);
  }
}

// Random doubles written as a JSON writer would (shortest digits) and with all 17 digits, through both.
TEST(JsonParse, RandomNumbersAgree) {
  std::mt19937_64 rng(20240611);
  Heap h = ParseHeap();
  for (int round = 0; round < 20; ++round) {
    std::string text = "[";
    for (int i = 0; i < 200; ++i) {
      std::uint64_t bits = rng();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (!std::isfinite(d)) continue;
      if (i % 3 == 2) d = static_cast<double>(static_cast<std::int64_t>(rng() % 2000000) - 1000000) / 100;
      char buf[40];
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      if (text.size() > 1) text += ',';
      text.append(buf, r.ptr);
      std::snprintf(buf, sizeof buf, "%.17g", d);
      text += ',';
      text += buf;
    }
    text += "]";
    bool taken = false;
    ASSERT_EQ(Compare(h, text, &taken), "same") << text;
    EXPECT_TRUE(taken);
  }
}

// A character beyond U+FFFF is looked for 16, then 8 bytes at a time and then byte by byte: wherever it lies
// in a text, the interpreter gets it as its two halves and hands it back as it was.
TEST(JsonParse, TextKeepsACharacterBeyondTheBasicPlaneAtEveryPlace) {
  const std::string grin = "\xF0\x9F\x98\x80";
  for (std::size_t at = 0; at <= 40; ++at) {
    SCOPED_TRACE(at);
    Heap h = ParseHeap();
    std::string text = std::string(at, 'a') + grin + std::string(40 - at, 'b');
    ASSERT_EQ(h.SetJsonText("text", text), JsonRead::kUnread);
    ASSERT_TRUE(h.Run("n = text.length; copy = text"));
    EXPECT_EQ(h.Get("n").value(), 42.0);
    EXPECT_EQ(h.Get("copy").value(), text);
  }
}

// Only the text SetJsonText read is answered with what it built; any other argument is the interpreter's
// to read.
TEST(JsonParse, ServesOnlyTheTextItRead) {
  Heap h = ParseHeap();
  std::string text = R"({"a":1})";
  ASSERT_EQ(h.SetJsonText("text", text), JsonRead::kObject);
  ASSERT_TRUE(h.Run(R"(out = [JSON.stringify(fastParse(text)), JSON.stringify(fastParse('{"b":2}')),
                             JSON.stringify(fastParse(text))];
                       try { fastParse('{'); } catch (e) { out.push(String(e)); }
                       try { JSON.parse('{'); } catch (e) { out.push(String(e)); })"));
  auto out = h.Get("out");
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 5u);
  EXPECT_EQ((*out)[0], R"({"a":1})");
  EXPECT_EQ((*out)[1], R"({"b":2})");
  EXPECT_EQ((*out)[2], R"({"a":1})");
  EXPECT_EQ((*out)[3], (*out)[4]);
}

TEST(JsonParse, GetTextsReadsArraysOfTexts) {
  struct Case {
    std::string_view script;
    bool texts;
    std::vector<std::string> want;
  } cases[] = {
      {"out = ['a', '', 'caf\\u00e9', '\\ud83d\\ude00'];",
       true,
       {"a", "", "caf\xC3\xA9", "\xF0\x9F\x98\x80"}},
      {"out = [];", true, {}},
      {"out = ['a', 1, 'b'];", false, {"", "", ""}},
      {"out = ['a', undefined];", false, {"", ""}},
      {"out = 'a';", false, {}},
      {"out = undefined;", false, {}},
  };
  Heap h = ParseHeap();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ASSERT_TRUE(h.Run(c.script));
    std::vector<std::string> texts = {"stale"};
    auto r = h.GetTexts("out", texts);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.texts);
    EXPECT_EQ(texts, c.want);
  }
  // Read through as Get reads it: a cycle fails there as it does in Get.
  ASSERT_TRUE(h.Run("var o = {}; o.o = o; out = ['a', o];"));
  std::vector<std::string> texts;
  auto r = h.GetTexts("out", texts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, h.Get("out").error().text);
}

// The heap keeps the strings of member names it met lately: texts whose names share its slots, come back
// after others took their slot, or are left only in its list (their messages gone, the garbage collected)
// build what the interpreter builds, message after message in one heap.
TEST(JsonParse, AgreesOverManyMessagesWithTheirNamesKept) {
  Heap h = ParseHeap();
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 700; ++i) {
      std::string k = "k" + std::to_string(i % 350);
      std::string text = "{\"" + k + "\":1,\"" + k + "x\":{\"" + k + "\":[\"" + k + "\"]},\"" + k +
                         "\":2,\"__proto__\":3,"
                         "\"a-name-longer-than-the-kept-ones-are\":4,\"\":5}";
      SCOPED_TRACE(text);
      bool taken = false;
      ASSERT_EQ(Compare(h, text, &taken), "same");
      ASSERT_TRUE(taken);
    }
    ASSERT_TRUE(h.Run("msg = null; a = null; b = null; Duktape.gc(); Duktape.gc();"));
  }
}

}  // namespace
}  // namespace kv::lib::js

namespace kv::lib::js {
namespace {

// With number marks, a number a double cannot carry is a Number object to the script: it computes with
// the nearest double and writes that inside the script, while the texts read back keep the number as it
// was written where it was passed on unchanged.
TEST(JsonParse, NumberMarksKeepNumbersPassedOnUnchanged) {
  Heap h = ParseHeap();
  ASSERT_TRUE(h.DefineNumberMarks("marks"));
  std::string text = R"({"e":1e400,"n":123456789012345678901234567890,"t":1e-400,"s":"1e400","k":1.5})";
  ASSERT_EQ(h.SetJsonText("text", text), JsonRead::kObject);
  ASSERT_TRUE(h.Run(R"(var m = fastParse(text);
    var inside = JSON.stringify([m.e, m.n, m.t]);
    m.sum = m.e + 1; m.moved = m.n; m.seen = inside; m.big = m.e > 1e308;
    marks(true); out = [JSON.stringify(m), JSON.stringify(m.t)]; marks(false);
    value = m.n;)"));
  std::vector<std::string> texts;
  ASSERT_EQ(h.GetTexts("out", texts), true);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0],
            R"({"e":1e400,"n":123456789012345678901234567890,"t":1e-400,"s":"1e400","k":1.5,"sum":null,)"
            R"("moved":123456789012345678901234567890,"seen":"[null,1.2345678901234568e+29,0]","big":true})");
  EXPECT_EQ(texts[1], "1e-400");
  auto value = h.Get("value");
  ASSERT_TRUE(value);
  EXPECT_EQ(::kv::json::NumberTextOf(*value).value_or(""), "123456789012345678901234567890");
}

// What SetJsonText says it read: an object only when the text is one, even where a number of another
// text becomes a Number object.
TEST(JsonParse, SaysWhatTheTextIs) {
  Heap h = ParseHeap();
  ASSERT_TRUE(h.DefineNumberMarks("marks"));
  struct Case {
    std::string_view text;
    JsonRead read;
  } cases[] = {
      {" {\"a\":1e400} ", JsonRead::kObject},
      {"{}", JsonRead::kObject},
      {"1e400", JsonRead::kOtherValue},
      {"[{}]", JsonRead::kOtherValue},
      {"\"{}\"", JsonRead::kOtherValue},
      {"null", JsonRead::kOtherValue},
      {"{", JsonRead::kUnread},
      {"", JsonRead::kUnread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(h.SetJsonText("text", c.text), c.read);
    ASSERT_TRUE(h.Run("out = typeof text"));
    EXPECT_EQ(h.Get("out").value(), "string");
  }
}

// The maker of output texts writes such numbers as marks while it runs, and as doubles again once it has
// returned or thrown.
TEST(JsonParse, OutputTextsMarkNumbersWhileTheyRun) {
  Heap h = ParseHeap();
  ASSERT_TRUE(h.DefineNumberMarks("marks"));
  ASSERT_TRUE(h.DefineOutputTexts("texts"));
  std::string text = R"({"e":1e400,"k":1.5})";
  ASSERT_EQ(h.SetJsonText("text", text), JsonRead::kObject);
  ASSERT_TRUE(h.Run(R"(var m = fastParse(text);
    out = texts([m, m.e]);
    after = JSON.stringify(m);
    var bad = {e: m.e}; bad.self = bad;
    try { texts(bad); } catch (e) {}
    afterThrow = JSON.stringify(m.e);)"));
  std::vector<std::string> texts;
  ASSERT_EQ(h.GetTexts("out", texts), true);
  EXPECT_EQ(texts, (std::vector<std::string>{R"({"e":1e400,"k":1.5})", "1e400"}));
  EXPECT_EQ(h.Get("after").value(), R"({"e":null,"k":1.5})");
  EXPECT_EQ(h.Get("afterThrow").value(), "null");
}

}  // namespace
}  // namespace kv::lib::js

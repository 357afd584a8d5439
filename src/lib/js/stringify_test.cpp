// JSON.stringify inside the interpreter: its quick path for plain values (strings copied in blocks, the
// toJSON test, numbers written in place) must give what the general algorithm gives for every value. A
// replacer that hands each value back unchanged sends JSON.stringify down the general algorithm, so each
// value is stringified both ways, each in a heap of its own (several cases change the prototypes).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lib/js/heap.h"

namespace kv::lib::js {
namespace {

using nlohmann::json;

// JSON.stringify(make()) with the given further arguments: the text, "<undefined>", or the name of the
// error thrown.
std::string Stringify(std::string_view make, std::string_view args) {
  auto h = Heap::Create({});
  EXPECT_TRUE(h.has_value());
  std::string script = "function make() { return (" + std::string(make) +
                       "); }\n"
                       "try { var r = JSON.stringify(make()" +
                       std::string(args) +
                       "); out = r === undefined ? '<undefined>' : r; }\n"
                       "catch (e) { out = 'error: ' + e.name; }";
  if (auto r = h->Run(script); !r) return "run failed: " + r.error().text;
  auto out = h->Get("out");
  if (!out || !out->is_string()) return "no text";
  return out->get<std::string>();
}

constexpr std::string_view kSame = ", function (k, v) { return v; }";

TEST(Stringify, QuickPathAgreesWithTheGeneralOne) {
  struct Case {
    std::string_view make, want;  // want: the text where it is sure, else only the two paths are compared
  } cases[] = {
      {"{a: 1, b: 'x', c: [1, 2, {d: null}], e: true, f: false}",
       R"({"a":1,"b":"x","c":[1,2,{"d":null}],"e":true,"f":false})"},
      {"[{}, [], '', [[]], {a: {}}]", R"([{},[],"",[[]],{"a":{}}])"},
      {"{u: undefined, f: function () {}, s: Symbol('x'), a: 1}", R"({"a":1})"},
      {"(function () { var o = {a: 1}; o[Symbol('k')] = 2; return o; })()", R"({"a":1})"},
      {"[undefined, function () {}, Symbol('x'), NaN, Infinity, -Infinity, -0]",
       "[null,null,null,null,null,null,0]"},
      {"undefined", "<undefined>"},
      {"function () {}", "<undefined>"},
      {"Symbol('x')", "<undefined>"},
      {"null", "null"},
      {"-0", "0"},
      {"NaN", "null"},
      {"new Number(3.5)", "3.5"},
      {"new String('s')", R"("s")"},
      {"new Boolean(false)", "false"},
      {"{n: new Number(1), s: new String('x\"'), b: new Boolean(true)}", R"({"n":1,"s":"x\"","b":true})"},
      {"[Object(Symbol('x'))]", ""},
      // Numbers: whole, decimal, exponent forms, and integers the interpreter keeps as such.
      {"[0.1, 71.52, 1e21, 1e-7, 123456789012345680000, 0.000001, -0.5, 5e-324, 1.7976931348623157e308, "
       "9007199254740992, 0.30000000000000004, 100, 1.5, 0.05, 0.001234, -1234.5678, 4294967296, 1e-6, "
       "0.0000012]",
       "[0.1,71.52,1e+21,1e-7,123456789012345680000,0.000001,-0.5,5e-324,1.7976931348623157e+308,"
       "9007199254740992,0.30000000000000004,100,1.5,0.05,0.001234,-1234.5678,4294967296,0.000001,0."
       "0000012]"},
      {"[1 + 1, 2 * 3, -5 | 0, 0x7fffffff + 1, -(1 + 1) * 0]", "[2,6,-5,2147483648,0]"},
      {"{price: 71.52, qty: 3, total: -302.81, id: 48213}",
       R"({"price":71.52,"qty":3,"total":-302.81,"id":48213})"},
      // Arrays with gaps, inherited elements, and a changed prototype.
      {"(function () { var a = [1]; a[3] = 4; return a; })()", "[1,null,null,4]"},
      {"(function () { var a = []; a[2] = 'z'; return {a: a}; })()", R"({"a":[null,null,"z"]})"},
      {"(function () { Array.prototype[1] = 'p'; var a = [0]; a.length = 3; return a; })()",
       R"([0,"p",null])"},
      {"(function () { var a = [1]; Object.setPrototypeOf(a, {toJSON: function () { return 'ap'; }}); "
       "return [a]; })()",
       R"(["ap"])"},
      {"(function () { var a = [1, 2]; a.x = 3; return a; })()", "[1,2]"},
      // Getters, and getters that change what comes after them.
      {"{get a() { return 5; }, b: 2}", R"({"a":5,"b":2})"},
      {"{get a() { Object.prototype.toJSON = function () { return 'T'; }; return 1; }, b: {c: 1}}", ""},
      {"[{get a() { Array.prototype.toJSON = function () { return 'A'; }; return 1; }}, [2]]", ""},
      {"{a: 1, get b() { this.c = 3; return 2; }}", ""},
      // toJSON: own, inherited, on the built-in prototypes, not enumerable, a getter, not callable, and
      // one added while stringify runs.
      {"{a: {toJSON: function () { return 'j'; }}}", R"({"a":"j"})"},
      {"(function () { function C() { this.x = 1; } C.prototype.toJSON = function () { return 'c'; }; "
       "return [new C(), {y: new C()}]; })()",
       R"(["c",{"y":"c"}])"},
      {"(function () { Object.prototype.toJSON = function () { return 'o'; }; return {a: 1}; })()", R"("o")"},
      {"(function () { Object.prototype.toJSON = function () { return 'o'; }; return [1, [2]]; })()",
       R"("o")"},
      {"(function () { Array.prototype.toJSON = function () { return 'arr'; }; return {a: [1], b: {c: []}}; "
       "})()",
       R"({"a":"arr","b":{"c":"arr"}})"},
      {"(function () { var o = {a: 1}; Object.defineProperty(o, 'toJSON', {value: function () { return 'ne'; "
       "}}); "
       "return [o]; })()",
       R"(["ne"])"},
      {"(function () { Object.defineProperty(Object.prototype, 'toJSON', {get: function () { "
       "return function () { return 'g'; }; }, configurable: true}); return {a: 1}; })()",
       R"("g")"},
      {"[{toJSON: function () { Object.prototype.toJSON = function () { return 'late'; }; return 'first'; "
       "}}, "
       "{b: 1}]",
       R"(["first","late"])"},
      {"[{toJSON: function () { Array.prototype.toJSON = function () { return 'late'; }; return 'first'; }}, "
       "[1]]",
       R"(["first","late"])"},
      {"{a: {toJSON: 1, b: 2}}", R"({"a":{"toJSON":1,"b":2}})"},
      {"{toJSON: function (k) { return 'key:' + k; }}", R"("key:")"},
      {"{a: {toJSON: function (k) { return 'key:' + k; }}}", R"({"a":"key:a"})"},
      {"(function () { var o = Object.create(null); o.a = 1; return o; })()", R"({"a":1})"},
      {"(function () { var o = Object.create(null); o.toJSON = function () { return 'n'; }; return [o]; })()",
       R"(["n"])"},
      {"(function () { var o = Object.create({p: 1}); o.a = 2; return o; })()", R"({"a":2})"},
      {"(function () { var o = Object.create({toJSON: function () { return 'q'; }}); return [o]; })()",
       R"(["q"])"},
      {"(function () { try { var p = Object.create(null); p.toJSON = function () { return 'deep'; }; "
       "Object.setPrototypeOf(Object.prototype, p); } catch (e) {} return {a: {b: 1}}; })()",
       ""},
      {"(function () { Object.setPrototypeOf(Array.prototype, {toJSON: function () { return 'apx'; }}); "
       "return {a: [1]}; })()",
       R"({"a":"apx"})"},
      {"(function () { var c = Object.create(null); Object.setPrototypeOf(Array.prototype, c); "
       "return {a: [1]}; })()",
       R"({"a":[1]})"},
      {"new Date(0)", R"("1970-01-01T00:00:00.000Z")"},
      {"[/x/, new Error('e')]", "[{},{}]"},
      {"(function () { return arguments; })(1, 2)", R"({"0":1,"1":2})"},
      {"{b: 1, 2: 'x', 1: 'y', a: 2}", R"({"1":"y","2":"x","b":1,"a":2})"},
      {"new Uint8Array([1, 2])", ""},
      {"{p: new Proxy({a: 1}, {}), q: new Proxy([1, 2], {})}", ""},
      {"new Proxy({a: 1}, {get: function (t, k) { return k === 'a' ? 9 : t[k]; }})", ""},
      // Strings: escapes, the last ASCII character, beyond ASCII, the two line separators, surrogates.
      {R"('\u0000\u001f\b\f\n\r\t"\\\u007f')", R"("\u0000\u001f\b\f\n\r\t\"\\)"
                                               "\x7f\""},
      {R"(['\u00e9\u4e2d', '\u2028\u2029', 'plain text of more than sixteen bytes'])",
       "[\"\xC3\xA9\xE4\xB8\xAD\",\"\\u2028\\u2029\",\"plain text of more than sixteen bytes\"]"},
      {R"(['\ud83d\ude00', '\ud800', 'x\udc00y', '\ud800\ud800'])", ""},
      {R"({'a"b': 1, 'c\nd': 2, '\u2028': 3, '\u00e9': 4, '': 5})", ""},
      // Cycles and depth.
      {"(function () { var o = {}; o.o = o; return o; })()", "error: TypeError"},
      {"(function () { var a = []; a.push({b: a}); return a; })()", "error: TypeError"},
      {"(function () { var o = {a: {b: {}}}; o.a.b.c = o.a; return o; })()", "error: TypeError"},
      {"(function () { var o = {a: 1}; return [o, o, {b: o}]; })()", R"([{"a":1},{"a":1},{"b":{"a":1}}])"},
      {"(function () { var a = []; for (var i = 0; i < 100; i++) a = [a, {k: i}]; return a; })()", ""},
      {"(function () { var a = []; for (var i = 0; i < 1100; i++) a = [a]; return a; })()",
       "error: RangeError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.make);
    std::string quick = Stringify(c.make, "");
    EXPECT_EQ(quick, Stringify(c.make, kSame));
    if (!c.want.empty()) {
      EXPECT_EQ(quick, c.want);
    }
    EXPECT_EQ(Stringify(c.make, ", null, 2"), Stringify(c.make, std::string(kSame) + ", 2"));
  }
}

// Every length up to 40 with one character that needs care at every place, as a value and as a key,
// against the quoting rules written out in the script language.
TEST(Stringify, QuotesStringsOfEveryLengthAsTheRulesSay) {
  auto h = Heap::Create({});
  ASSERT_TRUE(h.has_value());
  ASSERT_TRUE(h->Run(R"(
    function quote(s) {
      var r = '"';
      for (var i = 0; i < s.length; i++) {
        var c = s.charAt(i), u = s.charCodeAt(i);
        if (c === '"' || c === '\\') r += '\\' + c;
        else if (c === '\b') r += '\\b';
        else if (c === '\f') r += '\\f';
        else if (c === '\n') r += '\\n';
        else if (c === '\r') r += '\\r';
        else if (c === '\t') r += '\\t';
        else if (u < 0x20 || u === 0x2028 || u === 0x2029) r += '\\u' + ('000' + u.toString(16)).slice(-4);
        else r += c;
      }
      return r + '"';
    }
    var specials = ['"', '\\', '\n', '\u0001', '\u001f', '\u007f', ' ', '~', '\u0080', '\u00e9', '\u4e2d',
                    '\u2028', '\u2029', '\ud800', '\udfff'];
    var bad = [];
    for (var n = 0; n <= 40; n++) {
      for (var at = -1; at < n; at++) {
        for (var j = 0; j < specials.length; j++) {
          var s = '';
          for (var i = 0; i < n; i++) s += i === at ? specials[j] : String.fromCharCode(0x61 + i % 26);
          var o = {};
          o[s] = n;
          if (JSON.stringify(s) !== quote(s)) bad.push('value ' + n + ' ' + at + ' ' + j);
          if (JSON.stringify(o) !== '{' + quote(s) + ':' + n + '}') bad.push('key ' + n + ' ' + at + ' ' + j);
          if (JSON.stringify([s, s]) !== '[' + quote(s) + ',' + quote(s) + ']') bad.push('pair ' + n + ' ' + at);
        }
      }
    }
    out = bad;
  )"));
  EXPECT_EQ(h->Get("out").value(), json::array());
}

}  // namespace
}  // namespace kv::lib::js

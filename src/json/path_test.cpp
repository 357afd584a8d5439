/*
 * Checks reading by path, the conversions of Value and the setting of a top-level member, using
 * tables of small JSON texts. Several tests share the text kDoc. Results are compared as exact
 * text, so spacing in inputs and expectations counts. Each table runs in one loop whose trace
 * names the case, so that a failure can be tied to its row. The last test runs a few paths over
 * the shorter prefixes of kDoc.
 */
#include "json/path.h"

#include <gtest/gtest.h>

namespace kv::json {
namespace {

constexpr std::string_view kDoc = R"({
  "name": {"first": "Tom", "last": "Anderson"},
  "age":37,
  "children": ["Sara","Alex","Jack"],
  "fav.movie": "Deer Hunter",
  "nothing": null,
  "empty": [],
  "friends": [
    {"first": "Dale", "last": "Murphy", "age": 44, "nets": ["ig", "fb", "tw"], "pet": {"kind": "cat"}},
    {"first": "Roger", "last": "Craig", "age": 68, "nets": ["fb", "tw"], "pet": {"kind": "dog"}},
    {"first": "Jane", "last": "Murphy", "age": 47, "nets": ["ig", "tw"]}
  ],
  "esc\"aped": "q",
  "a\u002eb": "unicode dot",
  "x": {"y": 1},
  "x.y": 2
})";

// Arrays copied from the text keep its spacing, while collected ones are expected without spaces.
// The two separators differ after a query: #(last=="Murphy")#|# counts the matches and gives 2,
// but with .# the length is asked of each match, and as both are objects without a length the
// result is [].
TEST(Get, FindsEachPathForm) {
  struct Case {
    const char* path;
    const char* raw;
    Kind kind;
  } cases[] = {
      {"age", "37", Kind::Number},
      {"name.last", R"("Anderson")", Kind::String},
      {"name", R"({"first": "Tom", "last": "Anderson"})", Kind::Object},
      {"children", R"(["Sara","Alex","Jack"])", Kind::Array},
      {"children.#", "3", Kind::Number},
      {"empty.#", "0", Kind::Number},
      {"children.1", R"("Alex")", Kind::String},
      {"child*.2", R"("Jack")", Kind::String},
      {"c?ildren.0", R"("Sara")", Kind::String},
      {"*.last", R"("Anderson")", Kind::String},
      {R"(fav\.movie)", R"("Deer Hunter")", Kind::String},
      {R"(a\.b)", R"("unicode dot")", Kind::String},  // the key "a\u002eb" is written escaped in the text
      {"x.y", "1", Kind::Number},
      {R"(x\.y)", "2", Kind::Number},
      {R"(esc"aped)", R"("q")", Kind::String},
      {"nothing", "null", Kind::Null},
      {"friends.1.last", R"("Craig")", Kind::String},
      {"friends.#.first", R"(["Dale","Roger","Jane"])", Kind::Array},
      {"friends.#.pet.kind", R"(["cat","dog"])", Kind::Array},
      {"friends.#.nets.#", "[3,2,2]", Kind::Array},
      {"empty.#.a", "[]", Kind::Array},
      {R"(friends.#(last=="Murphy").first)", R"("Dale")", Kind::String},
      {R"(friends.#(last="Murphy").first)", R"("Dale")", Kind::String},
      {R"(friends.#(last=="Murphy")#.first)", R"(["Dale","Jane"])", Kind::Array},
      {R"(friends.#(last!="Murphy")#.first)", R"(["Roger"])", Kind::Array},
      {"friends.#(age>45)#.last", R"(["Craig","Murphy"])", Kind::Array},
      {"friends.#(age>=47)#.age", "[68,47]", Kind::Array},
      {"friends.#(age<47).first", R"("Dale")", Kind::String},
      {"friends.#(age<=44)#.first", R"(["Dale"])", Kind::Array},
      {"friends.#(age==68).first", R"("Roger")", Kind::String},
      {R"(friends.#(first%"D*").last)", R"("Murphy")", Kind::String},
      {R"(friends.#(first!%"D*").last)", R"("Craig")", Kind::String},
      {R"(friends.#(first>"Jane")#.first)", R"(["Roger"])", Kind::Array},
      {R"(friends.#(nets.#(=="fb"))#.first)", R"(["Dale","Roger"])", Kind::Array},
      {R"(friends.#(pet.kind=="dog").first)", R"("Roger")", Kind::String},
      {"friends.#(pet)#.first", R"(["Dale","Roger"])", Kind::Array},
      {R"(children.#(!%"*a*"))", R"("Alex")", Kind::String},
      {R"(children.#(%"*a*")#)", R"(["Sara","Jack"])", Kind::Array},
      {R"(children.#(=="Jack"))", R"("Jack")", Kind::String},
      {R"(friends.#(last=="Nobody")#)", "[]", Kind::Array},
      {R"(friends.#(last=="Murphy")#|0.first)", R"("Dale")", Kind::String},
      {R"(friends.#(last=="Murphy")#|#)", "2", Kind::Number},
      {R"(friends.#(last=="Murphy")#.#)", "[]", Kind::Array},
      {"friends|1|first", R"("Roger")", Kind::String},
      {"friends|#", "3", Kind::Number},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto v = Get(kDoc, c.path);
    // ASSERT leaves the test at the first row without a match, because the lines below dereference
    // v.
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->raw, c.raw);
    EXPECT_EQ(v->kind, c.kind);
  }
}

// Covers well-formed texts where a step finds no target and texts that break before the value is
// complete. In #(last=="Murphy")#|first the member is asked of the array of matches, which has
// none, whereas .first would ask each friend. The unclosed [1,2 does not even yield its element 0.
TEST(Get, MatchesNothing) {
  struct Case {
    std::string_view json;
    const char* path;
  } cases[] = {
      {kDoc, "name.middle"},
      {kDoc, "children.3"},
      {kDoc, "children.x"},
      {kDoc, "children.-1"},
      {kDoc, "age.x"},
      {kDoc, "nothing.x"},
      {kDoc, "fav.movie"},  // without the escape, "fav" is looked for
      {kDoc, R"(friends.#(last=="Nobody"))"},
      {kDoc, R"(friends.#(last=="Nobody").first)"},
      {kDoc, R"(friends.#(last=="Murphy")#|first)"},
      {kDoc, "friends.#(bad"},
      {kDoc, "name.#"},
      {"5", "a"},
      {R"("text")", "a"},
      {"", "a"},
      {"   ", "a"},
      {"null", "a"},
      {R"({"a":)", "a"},
      {R"({"a":[1,2)", "a.0"},
      {R"({"a" 1})", "a"},
      {R"({"a":1,"a":)", "b"},
  };
  for (const auto& c : cases) {
    // Only the first 20 bytes of the text go into the trace, which keeps kDoc from flooding it;
    // substr accepts an empty text at position 0.
    SCOPED_TRACE(std::string(c.json.substr(0, 20)) + " @ " + c.path);
    EXPECT_FALSE(Get(c.json, c.path).has_value());
  }
}

// In the last case the member name ends in a real newline once decoded, while the path's \n stands
// for a plain n, so "kn" is looked for and not found.
TEST(Get, FirstOfRepeatedMembersAndArrayRoot) {
  EXPECT_EQ(Get(R"({"a":1,"a":2})", "a")->raw, "1");
  EXPECT_EQ(Get(R"( [10, {"k": [true]}] )", "1.k.0")->raw, "true");
  EXPECT_EQ(Get(R"([1,2,3])", "#")->raw, "3");
  EXPECT_EQ(Get(R"({"*":1,"a*":2})", R"(a\*)")->raw, "2");         // an escaped star is no wildcard
  EXPECT_EQ(Get(R"({"n":"x","k\n":3})", R"(k\n)"), std::nullopt);  // path escapes are not JSON escapes
}

TEST(Value, ConvertsLikeTheReadFunctions) {
  struct Case {
    const char* json;
    const char* str;
    double num;
  } cases[] = {
      {R"({"v":1.50})", "1.5", 1.5},
      {R"({"v":1e3})", "1000", 1000},
      {R"({"v":-12})", "-12", -12},
      {R"({"v":123456789012345678901234})", "123456789012345678901234", 1.2345678901234568e23},
      {R"({"v":1E-7})", "0.0000001", 1e-7},
      {R"({"v":"12"})", "12", 12},
      {R"({"v":"-1.5e2"})", "-1.5e2", -150},
      {R"({"v":"+3"})", "+3", 3},
      {R"({"v":"abc"})", "abc", 0},
      {R"({"v":" 12"})", " 12", 0},
      {R"({"v":"a\"b\\c\/\u00e9\ud83d\ude00\n"})", "a\"b\\c/é😀\n", 0},
      {R"({"v":"\ud800x"})", "\xEF\xBF\xBDx", 0},
      {R"({"v":true})", "true", 1},
      {R"({"v":false})", "false", 0},
      {R"({"v":null})", "", 0},
      {R"({"v":{"a": 1}})", R"({"a": 1})", 0},
      {R"({"v":[1, 2]})", "[1, 2]", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = Get(c.json, "v");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->Str(), c.str);
    // Compares within 4 units in the last place, not bit for bit.
    EXPECT_DOUBLE_EQ(v->Num(), c.num);
  }
}

// Null comes back both for a real null and for text that does not parse, so a caller who must tell
// them apart has to look at kind.
TEST(Value, ParsesTheRawText) {
  EXPECT_EQ(Get(kDoc, "friends.#.age")->Parse(), nlohmann::json::parse("[44,68,47]"));
  EXPECT_EQ(Get(kDoc, "name")->Parse(), nlohmann::json::parse(R"({"first":"Tom","last":"Anderson"})"));
  EXPECT_TRUE(Get(kDoc, "nothing")->Parse().is_null());
  EXPECT_TRUE((Value{Kind::Object, "{bad"}.Parse().is_null()));
}

TEST(SetTopLevel, SetsOrAppendsOneMember) {
  struct Case {
    std::string_view json;
    std::string_view key;
    std::string_view raw;
    const char* want;
  } cases[] = {
      {R"({"a":1,"b":2})", "b", R"("x")", R"({"a":1,"b":"x"})"},
      {R"({"a":1})", "c", "[1]", R"({"a":1,"c":[1]})"},
      {R"({})", "c", "3", R"({"c":3})"},
      {R"( { } )", "c", "3", R"( { "c":3} )"},
      {R"({"a":{"b":1}})", "a.b", "2", R"({"a":{"b":1},"a.b":2})"},
      {R"({"a.b":1, "x": {"a.b": 5}})", "a.b", "null", R"({"a.b":null, "x": {"a.b": 5}})"},
      {R"({"k":1,"k":2})", "k", "0", R"({"k":0,"k":0})"},
      {R"({"a\u002eb":1})", "a.b", "9", R"({"a\u002eb":9})"},
      {R"({"a":1})", "<&>", "0", R"({"a":1,"\u003c\u0026\u003e":0})"},
      {R"({"a": [1, {"b": "}"}] })", "z", "true", R"({"a": [1, {"b": "}"}] ,"z":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = SetTopLevel(c.json, c.key, c.raw);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, c.want);
  }
}

// The whole object is checked, not just the part up to the key: {"a":1,} fails although "a" is
// found before the stray comma.
TEST(SetTopLevel, FailsOnTextThatIsNoObject) {
  for (std::string_view bad : {"[1]", "5", "", R"("s")", R"({"a":1)", R"({"a" 1})", R"({"a":1,})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SetTopLevel(bad, "a", "1"));
  }
  // An empty value would leave a name with nothing after its colon, so it is refused.
  EXPECT_FALSE(SetTopLevel("{}", "a", ""));
}

}  // namespace
}  // namespace kv::json

namespace kv::json {
namespace {

// Every cut of a message must be read safely: no path reads past the text, and what is found is the
// full message's value (a number at the very end of the cut may be cut short; the scanner does not
// validate what follows a match).
TEST(Get, CutMessagesAreReadSafely) {
  const char* paths[] = {"friends.#(nets.#(==\"fb\"))#.first",
                         "friends.#.pet.kind",
                         "x\\.y",
                         "children.#",
                         "friends|1|first",
                         "c?ildren.2",
                         "age"};
  // Starts with the empty text and stops one byte short of the full one. SetTopLevel runs on each
  // cut too, but its result is ignored.
  for (size_t n = 0; n < kDoc.size(); ++n) {
    std::string_view cut = kDoc.substr(0, n);
    for (const char* p : paths) {
      auto v = Get(cut, p);
      if (v) {
        // A prefix is accepted because a cut inside 37 may give 3. A count or collected array from
        // a half-read list would fail: ["cat"] is no prefix of ["cat","dog"]. Each path listed
        // must match in the full kDoc, since that result is dereferenced unchecked.
        EXPECT_TRUE(Get(kDoc, p)->raw.starts_with(v->raw)) << n << " " << p;
      }
    }
    (void)SetTopLevel(cut, "age", "1");
  }
}

}  // namespace
}  // namespace kv::json

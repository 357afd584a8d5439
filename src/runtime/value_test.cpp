// Tests of value references: every scope read as text, whole number and any value; writes to the message
// and to variables; expressions, their variables and their end when the flow stops.
#include "runtime/value.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "runtime/runstate.h"
#include "runtime/variables.h"

namespace kv::runtime {
namespace {

using nlohmann::json;

// What a read or write gives: a value, or an error code with its message (or the message's beginning).
struct Want {
  // When false, value is ignored and code and message are compared instead.
  bool ok = true;
  json value;
  std::string code = {};
  std::string message = {};
  bool prefix = false;  // message is only the beginning of the text (interpreter texts)
};
// For writes, which give no value, Is(nullptr) just means success.
Want Is(json v) { return {true, std::move(v)}; }
Want Err(std::string code, std::string message) {
  return {false, nullptr, std::move(code), std::move(message)};
}
// For interpreter errors whose full wording the tests leave open; only the beginning, such as
// "SyntaxError", has to match.
Want ErrStarting(std::string code, std::string message) {
  return {false, nullptr, std::move(code), std::move(message), true};
}
const Want kEmpty = Err("Core.ErrMsgObject", "Empty message object");
const Want kNotString = Err("Core.ErrJSEval", "Not a string");
const Want kNotNumber = Err("Core.ErrJSEval", "Not a number");
Want NoVariable(std::string name) {
  return Err("Core.ErrVariable", "Variable (" + name + ") does not exist");
}
// A variable that exists but turns the read or write down: same code as a missing one, with the
// variable's own text.
Want Refused(std::string text) { return Err("Core.ErrVariable", std::move(text)); }

template <class T>
void Check(const Outcome<T>& got, const Want& want) {
  if (!want.ok) {
    // A failed ASSERT leaves only this function, not the calling test, so the remaining rows of a
    // table still run.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Code, want.code);
    if (want.prefix) {
      EXPECT_TRUE(got.error().Message.starts_with(want.message)) << got.error().Message;
    } else {
      EXPECT_EQ(got.error().Message, want.message);
    }
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().Code << " " << got.error().Message;
  // Outcome<> has no value to dereference, so for writes the check ends with the success test
  // above.
  if constexpr (!std::is_void_v<T>) {
    json value = *got;
    EXPECT_EQ(value, want.value);
    // The json library treats 3 and 3.0 as equal, so the type is compared too. This is what
    // separates a whole number read by GetIntValue from the float that GetInterfaceValue gives for
    // the same member.
    EXPECT_EQ(value.type(), want.value.type()) << value.dump();
  }
}

// The numbers sit at the edges of the conversions: "exact" is 2^53 + 1, which a double cannot
// hold; "huge" is beyond the signed 64-bit range; 1.50 and 1e3 are written differently from the
// form they are read back in. The member "k.e" has a dot in its name, so a path must escape it.
constexpr std::string_view kMsg = R"({
  "a": {"b": 1.50}, "t": "12", "abc": "abc", "n": null, "o": {"k": [1, 2]},
  "arr": [{"name": "first"}], "big": 1e3, "neg": -7.9, "tr": true, "fa": false, "x": 2, "s": "hi",
  "huge": 12345678901234567890, "exact": 9007199254740993, "k.e": "dotted", "plus": "+12", "ftext": "3.99"
})";

class ValueRefs : public ::testing::Test {
 protected:
  // Also called directly by WritesEveryScope before each row, so it has to start from a full reset
  // and not rely on TearDown having run.
  void SetUp() override {
    ResetVariables();
    SetFlowID("main");
    AddGlobalVariable("gs", "String", "g");
    AddGlobalVariable("gi", "Integer", 3);
    AddGlobalVariable("gd", "Double", 1.5);
    AddGlobalVariable("gb", "Boolean", true);
    AddGlobalVariable("ga", "Array", json::array({1, "a"}));
    // The declared type and the stored value disagree on purpose: a text read passes the type
    // check and then fails with the conversion error, not the type error.
    AddGlobalVariable("gnum", "String", 3);
    // Type names are compared with their case: "string" is not "String", so even a text value is
    // refused by GetStringValue.
    AddGlobalVariable("lower", "string", "low");
    // fx exists in the main flow and in subflow 4a with different texts, so a read from the wrong
    // table shows. fi exists only in the main flow, so a subflow expression asking for it must get
    // undefined, not the main flow's 7.
    AddFlowVariable("main", "fx", "String", "main x");
    AddFlowVariable("main", "fi", "Integer", 7);
    AddFlowVariable("4a", "fx", "String", "sub x");
  }
  void TearDown() override {
    // Leaves no flow running for the next test, including after a test that failed halfway.
    Stop();
    ResetVariables();
    SetFlowID("");
  }
};

// Each row reads one reference in all three ways. Among the expressions, "payload.length > 10 &&
// expr.length" gives 34, the length of its own text, which shows that payload and expr are both
// visible. The "JS." row finds fi because the empty subflow name leads to the main flow. Scopes in
// the wrong case, such as "js", "flow" and "message", are expected to end as missing variables,
// not to be matched loosely.
TEST_F(ValueRefs, ReadsEveryScope) {
  struct Case {
    std::optional<Var> v;
    // The expected results of GetStringValue, GetIntValue and GetInterfaceValue, in that order.
    Want text, whole, any;
    // Rows that give no message use kMsg; two expression rows replace it with text that is not
    // JSON, one of them empty.
    std::string_view msg = kMsg;
  } cases[] = {
      {std::nullopt, kEmpty, kEmpty, kEmpty},
      // Literals.
      {Var{"42", "Custom"}, Is("42"), Is(42), Is("42")},
      {Var{"4x2", "Custom"}, Is("4x2"), Err("Core.ErrValue", "Not a number"), Is("4x2")},
      {Var{"", "Custom"}, Is(""), Is(0), Is("")},
      {Var{"-9223372036854775808", "Custom"}, Is("-9223372036854775808"),
       Is(std::numeric_limits<std::int64_t>::min()), Is("-9223372036854775808")},
      {Var{"9223372036854775808", "Custom"}, Is("9223372036854775808"), Err("Core.ErrValue", "Not a number"),
       Is("9223372036854775808")},
      {Var{"+5", "Custom"}, Is("+5"), Is(5), Is("+5")},
      {Var{" 5", "Custom"}, Is(" 5"), Err("Core.ErrValue", "Not a number"), Is(" 5")},
      {Var{"1.5", "Custom"}, Is("1.5"), Err("Core.ErrValue", "Not a number"), Is("1.5")},
      // Message paths.
      {Var{"a.b", "Message"}, Is("1.5"), Is(1), Is(1.5)},
      {Var{"t", "Message"}, Is("12"), Is(12), Is("12")},
      {Var{"abc", "Message"}, Is("abc"), Is(0), Is("abc")},
      {Var{"plus", "Message"}, Is("+12"), Is(12), Is("+12")},
      {Var{"ftext", "Message"}, Is("3.99"), Is(3), Is("3.99")},
      {Var{"n", "Message"}, Is(""), Is(0), Is(nullptr)},
      {Var{"o", "Message"}, Is(R"({"k": [1, 2]})"), Is(0), Is({{"k", {1.0, 2.0}}})},
      {Var{"o.k", "Message"}, Is("[1, 2]"), Is(0), Is({1.0, 2.0})},
      {Var{"arr.0.name", "Message"}, Is("first"), Is(0), Is("first")},
      {Var{"arr.#", "Message"}, Is("1"), Is(1), Is(1.0)},
      {Var{"big", "Message"}, Is("1000"), Is(1000), Is(1000.0)},
      {Var{"neg", "Message"}, Is("-7.9"), Is(-7), Is(-7.9)},
      {Var{"tr", "Message"}, Is("true"), Is(1), Is(true)},
      {Var{"fa", "Message"}, Is("false"), Is(0), Is(false)},
      {Var{"huge", "Message"}, Is("12345678901234567890"), Is(std::numeric_limits<std::int64_t>::max()),
       Is(12345678901234567890.0)},
      {Var{"exact", "Message"}, Is("9007199254740993"), Is(std::int64_t{9007199254740993}),
       Is(9007199254740992.0)},
      {Var{"k\\.e", "Message"}, Is("dotted"), Is(0), Is("dotted")},
      {Var{"missing", "Message"}, Err("Core.ErrMsgObject", "Message object (msg.missing) does not exist"),
       Err("Core.ErrMsgObject", "Message object (msg.missing) does not exist"),
       Err("Core.ErrMsgObject", "Message object (msg.missing) does not exist")},
      {Var{"a.c", "Message"}, Err("Core.ErrMsgObject", "Message object (msg.a.c) does not exist"),
       Err("Core.ErrMsgObject", "Message object (msg.a.c) does not exist"),
       Err("Core.ErrMsgObject", "Message object (msg.a.c) does not exist")},
      {Var{"", "Message"}, kEmpty, kEmpty, kEmpty},
      // Expressions.
      {Var{"msg.x + 1", "JS"}, kNotString, Is(3), Is(3.0)},
      {Var{"7 / 2", "JS"}, kNotString, Is(3), Is(3.5)},
      {Var{"-7 / 2", "JS"}, kNotString, Is(-3), Is(-3.5)},
      {Var{"'a' + msg.s", "JS"}, Is("ahi"), kNotNumber, Is("ahi")},
      {Var{"msg.a.b * 2", "JS"}, kNotString, Is(3), Is(3.0)},
      {Var{"var y = 2; y * msg.x", "JS"}, kNotString, Is(4), Is(4.0)},
      {Var{"payload.length > 10 && expr.length", "JS"}, kNotString, Is(34), Is(34.0)},
      {Var{"global.get('nosuch') === undefined", "JS"}, kNotString, kNotNumber, Is(true)},
      {Var{"global.get('gi') + 1", "JS"}, kNotString, Is(4), Is(4.0)},
      {Var{"global.get('ga')", "JS"}, kNotString, kNotNumber, Is({1.0, "a"})},
      {Var{"flow.get('fx')", "JS"}, Is("main x"), kNotNumber, Is("main x")},
      {Var{"flow.get('fx')", "JS.4a"}, Is("sub x"), kNotNumber, Is("sub x")},
      {Var{"flow.get('fi')", "JS.4a"}, kNotString, kNotNumber, Is(nullptr)},
      {Var{"flow.get('fi')", "JS."}, kNotString, Is(7), Is(7.0)},
      {Var{"typeof getGlobal + typeof getFlow", "JS"}, Is("undefinedundefined"), kNotNumber,
       Is("undefinedundefined")},
      {Var{"NaN", "JS"}, kNotString, kNotNumber, Is(std::nan(""))},
      {Var{"1e300", "JS"}, kNotString, kNotNumber, Is(1e300)},
      {Var{"undefined", "JS"}, kNotString, kNotNumber, Is(nullptr)},
      {Var{"({a: 1, b: undefined, c: [true]})", "JS"}, kNotString, kNotNumber,
       Is({{"a", 1.0}, {"c", {true}}})},
      {Var{"(", "JS"}, ErrStarting("JS Eval", "SyntaxError"), ErrStarting("JS Eval", "SyntaxError"),
       ErrStarting("JS Eval", "SyntaxError")},
      {Var{"msg.nosuch.deeper", "JS"}, ErrStarting("JS Eval", "TypeError"),
       ErrStarting("JS Eval", "TypeError"), ErrStarting("JS Eval", "TypeError")},
      {Var{"throw new Error('bad')", "JS"}, Err("JS Eval", "Error: bad"), Err("JS Eval", "Error: bad"),
       Err("JS Eval", "Error: bad")},
      {Var{"1", "JS"}, ErrStarting("JS Eval", "SyntaxError"), ErrStarting("JS Eval", "SyntaxError"),
       ErrStarting("JS Eval", "SyntaxError"), "not json"},
      {Var{"1", "JS"}, ErrStarting("JS Eval", "SyntaxError"), ErrStarting("JS Eval", "SyntaxError"),
       ErrStarting("JS Eval", "SyntaxError"), ""},
      {Var{"msg.s", "js"}, NoVariable("msg.s"), NoVariable("msg.s"), NoVariable("msg.s")},
      // Variables.
      {Var{"gs", "Global"}, Is("g"), Refused("Variable type is not Integer"), Is("g")},
      {Var{"gi", "Global"}, Refused("Variable type is not String"), Is(3), Is(3.0)},
      {Var{"gd", "Global"}, Refused("Variable type is not String"), Refused("Variable type is not Integer"),
       Is(1.5)},
      {Var{"gb", "Global"}, Refused("Variable type is not String"), Refused("Variable type is not Integer"),
       Is(true)},
      {Var{"ga", "Global"}, Refused("Variable type is not String"), Refused("Variable type is not Integer"),
       Is({1.0, "a"})},
      {Var{"gnum", "Global"}, Refused("Variable string conversion error"),
       Refused("Variable type is not Integer"), Is(3.0)},
      {Var{"lower", "Global"}, Refused("Variable type is not String"),
       Refused("Variable type is not Integer"), Is("low")},
      {Var{"nosuch", "Global"}, NoVariable("nosuch"), NoVariable("nosuch"), NoVariable("nosuch")},
      {Var{"fx", "Flow"}, Is("main x"), Refused("Variable type is not Integer"), Is("main x")},
      {Var{"fi", "Flow."}, Refused("Variable type is not String"), Is(7), Is(7.0)},
      {Var{"fx", "Flow.4a"}, Is("sub x"), Refused("Variable type is not Integer"), Is("sub x")},
      {Var{"fx", "Flow.4b"}, NoVariable("fx"), NoVariable("fx"), NoVariable("fx")},
      {Var{"gs", "Global.4a"}, NoVariable("gs"), NoVariable("gs"), NoVariable("gs")},
      {Var{"fx", "flow"}, NoVariable("fx"), NoVariable("fx"), NoVariable("fx")},
      {Var{"s", "message"}, NoVariable("s"), NoVariable("s"), NoVariable("s")},
      {Var{"x", "Other"}, NoVariable("x"), NoVariable("x"), NoVariable("x")},
  };
  for (const auto& c : cases) {
    // The start of the message is part of the label because two rows share the expression "1" and
    // differ from each other only in their message.
    SCOPED_TRACE(c.v ? c.v->Scope + " / " + c.v->Name + " / " + std::string(c.msg.substr(0, 8)) : "none");
    {
      // The braces end each trace before the next read, so a failure names only the function that
      // caused it.
      SCOPED_TRACE("GetStringValue");
      Check(GetStringValue(c.msg, c.v), c.text);
    }
    {
      SCOPED_TRACE("GetIntValue");
      Check(GetIntValue(c.msg, c.v), c.whole);
    }
    {
      SCOPED_TRACE("GetInterfaceValue");
      auto got = GetInterfaceValue(c.msg, c.v);
      // NaN is not equal to itself, so the comparison in Check would fail even for the right
      // result. The expression row "NaN" is therefore checked by kind and std::isnan.
      if (c.any.ok && c.any.value.is_number_float() && std::isnan(c.any.value.get<double>())) {
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(got->is_number_float() && std::isnan(got->get<double>()));
      } else {
        Check(got, c.any);
      }
    }
  }
}

// Picks the setter a row goes through. The row's value must fit it, because the loop extracts a
// string for kString and an integer for kInt.
enum class Op { kString, kInt, kAny };

// Each row makes one write, then looks at the message map and, where the row names one, at a
// variable. Failing rows check that nothing changed: text written to the Integer gi is refused and
// gi still holds 3. The last row writes fx in subflow 4a and then looks at the main flow's fx,
// which must still be "main x".
TEST_F(ValueRefs, WritesEveryScope) {
  struct Case {
    std::string_view name;
    std::optional<Var> v;
    Op op;
    json value;
    Want want;
    // Given for failing writes and variable writes too, which must leave the map as it was.
    json msg_after;                      // the message map afterwards
    // An empty var means the row has no variable to look at. The scope may differ from the one
    // written to, which lets a row check that another table was left alone.
    std::string_view scope = {}, var{};  // a variable to look at afterwards
    // The type counts as well as the value. An untouched gi reads back as the float 3.0 although
    // it was added as 3, while after a successful write it holds an integer: 9 stays 9, and 2.9
    // becomes 2.
    json var_after = nullptr;
  } cases[] = {
      {"no reference", std::nullopt, Op::kString, "v", kEmpty, {{"keep", 1}}},
      {"message member", Var{"out", "Message"}, Op::kString, "v", Is(nullptr), {{"keep", 1}, {"out", "v"}}},
      {"dotted name stays one member",
       Var{"a.b", "Message"},
       Op::kString,
       "v",
       Is(nullptr),
       {{"keep", 1}, {"a.b", "v"}}},
      {"replaces a member", Var{"keep", "Message"}, Op::kInt, 5, Is(nullptr), {{"keep", 5}}},
      {"any value unchanged",
       Var{"o", "Message"},
       Op::kAny,
       {{"k", {1, "x"}}},
       Is(nullptr),
       {{"keep", 1}, {"o", {{"k", {1, "x"}}}}}},
      {"empty name", Var{"", "Message"}, Op::kInt, 5, kEmpty, {{"keep", 1}}},
      {"literal", Var{"lit", "Custom"}, Op::kString, "v", NoVariable("lit"), {{"keep", 1}}},
      {"expression", Var{"msg.x", "JS"}, Op::kAny, 1, NoVariable("msg.x"), {{"keep", 1}}},
      {"subflow expression", Var{"msg.x", "JS.4a"}, Op::kInt, 1, NoVariable("msg.x"), {{"keep", 1}}},
      {"unknown scope", Var{"gs", "Other"}, Op::kString, "v", NoVariable("gs"), {{"keep", 1}}},
      {"global text",
       Var{"gs", "Global"},
       Op::kString,
       "new",
       Is(nullptr),
       {{"keep", 1}},
       "Global",
       "gs",
       "new"},
      {"global text of wrong type",
       Var{"gi", "Global"},
       Op::kString,
       "new",
       Refused("Variable type is not String"),
       {{"keep", 1}},
       "Global",
       "gi",
       3.0},
      {"global whole", Var{"gi", "Global"}, Op::kInt, 9, Is(nullptr), {{"keep", 1}}, "Global", "gi", 9},
      {"global whole of wrong type",
       Var{"gs", "Global"},
       Op::kInt,
       9,
       Refused("Variable type is not Integer"),
       {{"keep", 1}},
       "Global",
       "gs",
       "g"},
      {"missing global", Var{"nosuch", "Global"}, Op::kInt, 9, NoVariable("nosuch"), {{"keep", 1}}},
      {"float into Integer",
       Var{"gi", "Global"},
       Op::kAny,
       2.9,
       Is(nullptr),
       {{"keep", 1}},
       "Global",
       "gi",
       2},
      {"text into Integer",
       Var{"gi", "Global"},
       Op::kAny,
       "a",
       Refused("Value should be a String"),
       {{"keep", 1}},
       "Global",
       "gi",
       3.0},
      {"list into Array",
       Var{"ga", "Global"},
       Op::kAny,
       {1.0, 2.0},
       Is(nullptr),
       {{"keep", 1}},
       "Global",
       "ga",
       {1.0, 2.0}},
      {"list into String",
       Var{"gs", "Global"},
       Op::kAny,
       {"a", "b"},
       Refused("Value should be a Array"),
       {{"keep", 1}},
       "Global",
       "gs",
       "g"},
      {"object into Array",
       Var{"ga", "Global"},
       Op::kAny,
       {{"a", 1}},
       Refused("Unsupported value type"),
       {{"keep", 1}},
       "Global",
       "ga",
       {1.0, "a"}},
      {"float into Double",
       Var{"gd", "Global"},
       Op::kAny,
       0.25,
       Is(nullptr),
       {{"keep", 1}},
       "Global",
       "gd",
       0.25},
      {"boolean into Double",
       Var{"gd", "Global"},
       Op::kAny,
       true,
       Refused("Value should be a Bool"),
       {{"keep", 1}},
       "Global",
       "gd",
       1.5},
      {"main flow", Var{"fx", "Flow"}, Op::kString, "m2", Is(nullptr), {{"keep", 1}}, "Flow", "fx", "m2"},
      {"subflow", Var{"fx", "Flow.4a"}, Op::kString, "s2", Is(nullptr), {{"keep", 1}}, "Flow.4a", "fx", "s2"},
      {"subflow leaves main flow",
       Var{"fx", "Flow.4a"},
       Op::kString,
       "s2",
       Is(nullptr),
       {{"keep", 1}},
       "Flow",
       "fx",
       "main x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row from the fixture's variables again. Without it the "new" written to gs by an
    // earlier row would still be there when a later row expects "g".
    SetUp();
    json msg = {{"keep", 1}};
    Outcome<> r;
    switch (c.op) {
      case Op::kString:
        // get throws when the json holds another kind, so a row with a mismatched op and value
        // stops the test instead of converting silently.
        r = SetStringValue(msg, c.v, c.value.get<std::string>());
        break;
      case Op::kInt:
        r = SetIntValue(msg, c.v, c.value.get<std::int64_t>());
        break;
      case Op::kAny:
        r = SetInterfaceValue(msg, c.v, c.value);
        break;
    }
    Check(r, c.want);
    // This comparison does not tell 5 from 5.0, which is why whole-number writes get a further
    // check below.
    EXPECT_EQ(msg, c.msg_after);
    // Only successful rows reach c.v, and those have a reference; the row without one expects an
    // error, so the empty optional is not dereferenced.
    if (c.op == Op::kInt && c.want.ok && c.v->Scope == "Message") {
      EXPECT_TRUE(msg[c.v->Name].is_number_integer());
    }
    if (!c.var.empty()) {
      // Looks the variable up directly instead of through GetInterfaceValue, so a fault in the
      // reading side cannot hide one in the writing side.
      auto v = GetVariable(c.scope, c.var);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->GetValue(), c.var_after);
      // Catches an Integer variable that ends up holding a float, which the value comparison would
      // accept.
      EXPECT_EQ(v->GetValue().type(), c.var_after.type());
    }
  }
}

// Covers the two kinds of map that need a decision: null, which is turned into an object, and an
// array, which is refused and must keep its contents.
TEST_F(ValueRefs, MessageMapThatIsNoObject) {
  json msg;  // null becomes an object
  ASSERT_TRUE(SetStringValue(msg, Var{"a", "Message"}, "v"));
  EXPECT_EQ(msg, json({{"a", "v"}}));
  json list = json::array({1});
  // The reference is complete here; the "Empty message object" text stands for the unusable map,
  // not for a missing name.
  Check(SetIntValue(list, Var{"a", "Message"}, 1), kEmpty);
  EXPECT_EQ(list, json::array({1}));
}

TEST_F(ValueRefs, ExpressionsShareNothing) {
  // Covers both ways a script can create a global, by assigning an undeclared name and by var at
  // the top level of the expression. The closing 0 just gives the evaluation a plain value.
  ASSERT_TRUE(JSEval("{}", Var{"leak = 1; var leak2 = 2; 0", "JS"}));
  // typeof on an unknown name gives "undefined" without throwing, so the two joined texts prove
  // that neither name survived into this evaluation.
  EXPECT_EQ(JSEval("{}", Var{"typeof leak + typeof leak2", "JS"}).value(), "undefinedundefined");
}

TEST_F(ValueRefs, ExpressionsReadVariablesAsTheyAreNow) {
  // Changes gi from the fixture's 3 to 41 after setup, so a value remembered from earlier would
  // give 4 instead of 42.
  ASSERT_TRUE(GetVariable("Global", "gi")->SetIntValue(41));
  EXPECT_EQ(GetIntValue("{}", Var{"global.get('gi') + 1", "JS"}).value(), 42);
}

// Four threads evaluate ten messages each. Every message carries its own number, so state leaking
// between interpreters would show as a wrong sum: thread 2 in round 5 sends 205 and must get 208,
// as gi is 3.
TEST_F(ValueRefs, ExpressionsRunOnManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs;
    // everything else, including the atomic counter, is shared by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string msg = R"({"n":)" + std::to_string(t * 100 + i) + "}";
        auto r = GetIntValue(msg, Var{"var local = msg.n; local + global.get('gi')", "JS"});
        if (r && *r == t * 100 + i + 3) ++right;
      }
    });
  }
  // All threads must be done before the counter is read, and a std::thread destroyed without a
  // join would end the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), 40);
}

// Expressions see texts as UTF-16 code units; what they give back is UTF-8, a lone surrogate as U+FFFD.
TEST_F(ValueRefs, ExpressionsSeeUtf16CodeUnits) {
  const std::string msg = "{\"s\":\"\xF0\x9F\x98\x80\"}";  // U+1F600
  // The character lies above U+FFFF, so it takes two code units, and the first of them, 0xD83D, is
  // 55357.
  EXPECT_EQ(GetIntValue(msg, Var{"msg.s.length", "JS"}).value(), 2);
  EXPECT_EQ(GetIntValue(msg, Var{"msg.s.charCodeAt(0)", "JS"}).value(), 55357);
  // Eight characters of JSON around the text plus two code units for the character make 10; its
  // four UTF-8 bytes are not what is counted.
  EXPECT_EQ(GetIntValue(msg, Var{"payload.length", "JS"}).value(), 10);
  // An unbroken pair is joined again on the way out, so the original four bytes come back.
  EXPECT_EQ(GetStringValue(msg, Var{"msg.s + '!'", "JS"}).value(), "\xF0\x9F\x98\x80!");
  // Takes the second half of the pair alone, which has no UTF-8 form of its own.
  EXPECT_EQ(GetStringValue(msg, Var{"msg.s.charAt(1)", "JS"}).value(), "\xEF\xBF\xBD");
  // Uses the first half this time and puts it inside an array, so the replacement is also checked
  // for texts nested in a result.
  EXPECT_EQ(GetInterfaceValue(msg, Var{"[msg.s.substring(0, 1)]", "JS"}).value(),
            json::array({"\xEF\xBF\xBD"}));
}

// The three loops differ in how they might escape the stop: one does nothing else, one catches
// whatever is thrown inside it and carries on, and one spends its time in the native variable
// readers. All must end with the same error, so a script's catch cannot swallow the timeout.
TEST_F(ValueRefs, EndlessExpressionEndsWhenTheFlowStops) {
  struct Case {
    std::string_view name;
    Var v;
  } cases[] = {
      {"loop", Var{"while (true) {}", "JS"}},
      {"loop that catches", Var{"for (;;) { try { while (true) {} } catch (e) {} }", "JS.4a"}},
      {"loop that reads variables", Var{"while (true) { global.get('gi'); flow.get('fx'); }", "JS"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous row ended with a stop, so each row starts the flow again before it evaluates.
    Start();
    std::thread stopper([&] {
      // The delay gives the evaluation on the main thread time to begin, as a stop only ends
      // evaluations that began before it.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Stop();
    });
    auto started = std::chrono::steady_clock::now();
    auto r = GetInterfaceValue("{}", c.v);
    auto took = std::chrono::steady_clock::now() - started;
    // Joined before the checks so that the thread has finished its Stop before the next row calls
    // Start.
    stopper.join();
    Check(r, Err("JS Eval", "RangeError: execution timeout"));
    EXPECT_GE(took, std::chrono::milliseconds(50));
    // Evaluations that begin after the stop run as usual.
    EXPECT_EQ(GetIntValue("{}", Var{"1 + 1", "JS"}).value(), 2);
  }
}

// No flow is started or stopped during the evaluation, so InterruptWaits alone has to end the
// loop, and it gives the same error text as a stopped flow.
TEST_F(ValueRefs, ShutDownEndsAnEndlessExpression) {
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    InterruptWaits();
  });
  auto r = GetInterfaceValue("{}", Var{"for (;;) {}", "JS"});
  stopper.join();
  Check(r, Err("JS Eval", "RangeError: execution timeout"));
}

TEST_F(ValueRefs, MessageHandledAcrossAStopEvaluatesNothing) {
  Start();
  // Must be opened before Stop and still be alive at the evaluation: it ties the evaluation to the
  // moment handling began, so the stop in between counts although JSEval is called after it.
  WaitScope message;  // as the node handler opens one for each message
  Stop();
  // The expression 'x' would finish at once, so the error shows that the stop is noticed even
  // without a long-running script.
  Check(GetStringValue("{}", Var{"'x'", "JS"}), Err("JS Eval", "RangeError: execution timeout"));
  // Other scopes do not depend on the interpreter.
  Check(GetStringValue("{}", Var{"x", "Custom"}), Is("x"));
}

// Needs no variables or flow, so it does without the fixture. The rows show that keys are accepted
// in either case, that an unknown key is ignored and that missing keys leave empty texts.
TEST(VarRecord, DecodesFromNodeConfiguration) {
  struct Case {
    std::string_view text;
    Var want;
  } cases[] = {
      {R"({"Name": "a.b", "Scope": "Message"})", {"a.b", "Message"}},
      {R"({"name": "x", "scope": "Flow.4a", "other": 1})", {"x", "Flow.4a"}},
      {R"({})", {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh record per row, so the row with no keys cannot pass or fail on what an earlier row
    // left behind.
    Var v;
    ASSERT_TRUE(kv::json::Decode(c.text, v));
    EXPECT_EQ(v, c.want);
  }
  Var v;
  // A number is not turned into a text: a Name of the wrong kind makes the whole decode fail.
  EXPECT_FALSE(kv::json::Decode(R"({"Name": 5})", v));
}

}  // namespace
}  // namespace kv::runtime

// Tests of flow variables: typed reads and writes with their refusal texts, and the lookup by scope.
#include "runtime/variables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace kv::runtime {
namespace {

using nlohmann::json;

// What an operation gives: the value it read (or the value stored after a write), or its refusal text.
struct Want {
  // Decides what ExpectWant compares: the value counts only when this is true, while the text is
  // compared in both cases and is empty for a success.
  bool ok;
  json value;  // read value, or the stored value after a successful write
  std::string text = {};
};
Want Ok(json v) { return {true, std::move(v)}; }
Want Refused(std::string text) { return {false, nullptr, std::move(text)}; }

// Turns the two shapes of Result into one Want. A read carries its own value; a write carries
// none, so the variable is read back with GetValue. The operation has finished and released the
// variable's lock before this runs, because r is evaluated as an argument.
template <class T>
Want Observe(Variable& v, const Result<T>& r) {
  if (!r) return Refused(r.error().text);
  if constexpr (std::is_void_v<T>) {
    return Ok(v.GetValue());
  } else {
    return Ok(json(*r));
  }
}

void ExpectWant(const Want& got, const Want& want) {
  EXPECT_EQ(got.ok, want.ok);
  EXPECT_EQ(got.text, want.text);
  if (want.ok) {
    EXPECT_EQ(got.value, want.value);
    // nlohmann json treats 3 and 3.0 as equal, so the kind is compared separately: Ok(3) demands a
    // signed whole number and Ok(3.0) a float. This looks at the outermost value only; inside a
    // list, 1 and 1.0 still pass as the same.
    EXPECT_EQ(got.value.type(), want.value.type()) << got.value.dump();
  }
}

using Op = std::function<Want(Variable&)>;
// Reads and writes share the Op signature, so one case table can hold both. The reads need no
// argument and are plain constants; the writes below are functions that return an Op with the
// argument captured by copy, which keeps it valid after the call returns.
const Op kGetString = [](Variable& v) { return Observe(v, v.GetStringValue()); };
const Op kGetInt = [](Variable& v) { return Observe(v, v.GetIntValue()); };
const Op kGetFloat = [](Variable& v) { return Observe(v, v.GetFloatValue()); };
const Op kGetBool = [](Variable& v) { return Observe(v, v.GetBoolValue()); };
const Op kGetArray = [](Variable& v) { return Observe(v, v.GetArrayValue()); };
Op SetString(std::string s) {
  return [s](Variable& v) { return Observe(v, v.SetStringValue(s)); };
}
Op SetInt(std::int64_t n) {
  return [n](Variable& v) { return Observe(v, v.SetIntValue(n)); };
}
Op SetFloat(double d) {
  return [d](Variable& v) { return Observe(v, v.SetFloatValue(d)); };
}
Op SetBool(bool b) {
  return [b](Variable& v) { return Observe(v, v.SetBoolValue(b)); };
}
// Taking json lets a case pass a braced list, where {1} becomes a list of one element, as well as
// something that is no list, such as "x", to reach that refusal.
Op SetArray(json a) {
  return [a](Variable& v) { return Observe(v, v.SetArrayValue(a)); };
}

// Covers the two refusals of each typed read apart: the wrong type with a value that would
// otherwise suit, and the right type with a value that does not. The type is tested first, so "hi"
// in an "Integer" variable is refused for its type.
TEST(Variable, TypedReadsAndWrites) {
  struct Case {
    std::string_view name;
    std::string type;
    // Goes through LoadedValue before the operation runs, so a 3 here is held as 3.0. That is why
    // "int read of loaded 3" exercises the float path and yet wants the whole number 3, and why
    // the list case wants 1.0 for its 1.
    json value;  // as loaded from the flow file
    Op op;
    Want want;
  } cases[] = {
      {"string read", "String", "hi", kGetString, Ok("hi")},
      {"string read of a number", "String", 3, kGetString, Refused("Variable string conversion error")},
      {"string read of wrong type", "Integer", "hi", kGetString, Refused("Variable type is not String")},
      {"string write", "String", 3, SetString("new"), Ok("new")},
      {"string write wrong type", "Double", 1.5, SetString("x"), Refused("Variable type is not String")},
      {"int read of loaded 3", "Integer", 3, kGetInt, Ok(3)},
      {"int read drops the fraction", "Integer", 2.9, kGetInt, Ok(2)},
      {"int read toward zero", "Integer", -2.9, kGetInt, Ok(-2)},
      {"int read of a text", "Integer", "3", kGetInt, Refused("Variable integer conversion error")},
      {"int read out of range", "Integer", 1e300, kGetInt, Refused("Variable integer conversion error")},
      {"int read of wrong type", "Double", 3.0, kGetInt, Refused("Variable type is not Integer")},
      {"int write", "Integer", 3, SetInt(5), Ok(5)},
      {"int write wrong type", "String", "a", SetInt(5), Refused("Variable type is not Integer")},
      {"float read", "Double", 1.5, kGetFloat, Ok(1.5)},
      {"float read of a loaded whole number", "Double", 3, kGetFloat, Ok(3.0)},
      {"float read of a text", "Double", "1.5", kGetFloat, Refused("Variable double conversion error")},
      {"float read wrong type", "Integer", 1.5, kGetFloat, Refused("Variable type is not Double")},
      {"float write", "Double", 0.0, SetFloat(2.25), Ok(2.25)},
      {"float write wrong type", "Integer", 0, SetFloat(2.25), Refused("Variable type is not Double")},
      {"bool read", "Boolean", true, kGetBool, Ok(true)},
      {"bool read of a text", "Boolean", "true", kGetBool, Refused("Variable Boolean conversion error")},
      {"bool read wrong type", "String", true, kGetBool, Refused("Variable type is not Boolean")},
      {"bool write", "Boolean", true, SetBool(false), Ok(false)},
      {"bool write wrong type", "Integer", 1, SetBool(false), Refused("Variable type is not Boolean")},
      {"array read", "Array", json::array({1, "a"}), kGetArray, Ok(json::array({1.0, "a"}))},
      {"array read of an object", "Array", json::object(), kGetArray,
       Refused("Variable Array conversion error")},
      {"array read wrong type", "String", json::array(), kGetArray, Refused("Variable type is not Array")},
      {"array write", "Array", json::array(), SetArray({1, 2}), Ok(json::array({1, 2}))},
      {"array write of no list", "Array", json::array(), SetArray("x"), Refused("Value should be a Array")},
      {"array write wrong type", "Boolean", true, SetArray({1}), Refused("Variable type is not Array")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new variable for each case, so a write in one cannot affect the next.
    Variable v("v", c.type, LoadedValue(c.value));
    ExpectWant(c.op(v), c.want);
  }
}

// The wanted refusal texts follow the kind of the value and not the variable's type, so a whole
// number into "String" wants "Value should be an Integer".
TEST(Variable, SetValueByKindOfValue) {
  struct Case {
    std::string_view name;
    std::string type;
    // Handed to SetValue as written, without LoadedValue, so the signed, unsigned and float cases
    // reach their own branches. The unsigned 7 wants a signed 7 back, which ExpectWant can tell by
    // the kind.
    json value;
    Want want;
  } cases[] = {
      {"text into String", "String", "a", Ok("a")},
      {"text into Integer", "Integer", "a", Refused("Value should be a String")},
      {"text into Array", "Array", "a", Refused("Value should be a String")},
      {"whole into Integer", "Integer", 7, Ok(7)},
      {"unsigned whole into Integer", "Integer", std::uint64_t{7}, Ok(7)},
      {"whole beyond 64 bits into Integer", "Integer", std::numeric_limits<std::uint64_t>::max(),
       Refused("Value should be an Integer")},
      {"whole into Double", "Double", 7, Refused("Value should be an Integer")},
      {"whole into String", "String", 7, Refused("Value should be an Integer")},
      {"float into Integer drops the fraction", "Integer", 2.9, Ok(2)},
      {"negative float into Integer", "Integer", -2.9, Ok(-2)},
      {"float beyond 64 bits into Integer", "Integer", 1e19, Refused("Value should be an Integer")},
      {"float into Double", "Double", 2.9, Ok(2.9)},
      {"float into String", "String", 2.9, Refused("Value should be a Double")},
      {"float into Boolean", "Boolean", 2.9, Refused("Value should be a Double")},
      {"float into Array", "Array", 2.9, Refused("Value should be a Double")},
      {"boolean into Boolean", "Boolean", false, Ok(false)},
      {"boolean into String", "String", true, Refused("Value should be a Bool")},
      {"numbers into Array", "Array", json::array({1.0, 2.5}), Ok(json::array({1.0, 2.5}))},
      {"texts into Array", "Array", json::array({"a", "b"}), Ok(json::array({"a", "b"}))},
      {"booleans into Array", "Array", json::array({true, false}), Ok(json::array({true, false}))},
      {"mixed list into Array", "Array", json::array({1, "a", nullptr}), Ok(json::array({1, "a", nullptr}))},
      {"records into Array", "Array", json::array({{{"a", 1}}}), Ok(json::array({{{"a", 1}}}))},
      {"empty list into Array", "Array", json::array(), Ok(json::array())},
      {"numbers into Integer", "Integer", json::array({1, 2}), Refused("Value should be a Array")},
      {"texts into String", "String", json::array({"a"}), Refused("Value should be a Array")},
      {"booleans into Boolean", "Boolean", json::array({true}), Refused("Value should be a Array")},
      {"object into String", "String", json::object({{"a", 1}}), Refused("Unsupported value type")},
      {"object into Array", "Array", json::object(), Refused("Unsupported value type")},
      {"null into String", "String", nullptr, Refused("Unsupported value type")},
      {"text into lower-case string", "string", "a", Refused("Value should be a String")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with a text whatever the type, which the constructor allows. No case offers "before",
    // so a value that was stored by mistake shows up in the check below.
    Variable v("v", c.type, "before");
    auto r = v.SetValue(c.value);
    ExpectWant(Observe(v, r), c.want);
    if (!c.want.ok) {
      EXPECT_EQ(v.GetValue(), "before") << "a refused value must not be stored";
    }
  }
}

// The type "string" differs from "String" only in case and must count as unknown, since types are
// compared exactly.
TEST(Variable, UnknownTypeRefusesEveryTypedAccessButGetValue) {
  Variable v("v", "string", "kept");
  EXPECT_EQ(v.GetValue(), "kept");
  std::pair<Op, std::string> ops[] = {
      {kGetString, "Variable type is not String"}, {SetString("x"), "Variable type is not String"},
      {kGetInt, "Variable type is not Integer"},   {SetInt(1), "Variable type is not Integer"},
      {kGetFloat, "Variable type is not Double"},  {SetFloat(1), "Variable type is not Double"},
      {kGetBool, "Variable type is not Boolean"},  {SetBool(true), "Variable type is not Boolean"},
      {kGetArray, "Variable type is not Array"},   {SetArray({1}), "Variable type is not Array"},
  };
  // The operations run one after another on the same variable. ExpectWant does not look at the
  // value of a refusal, so the check after the loop is what catches a setter that refused and
  // stored all the same.
  for (const auto& [op, text] : ops) {
    SCOPED_TRACE(text);
    ExpectWant(op(v), Refused(text));
  }
  EXPECT_EQ(v.GetValue(), "kept");
}

TEST(Variable, LoadedValuesHoldFloats) {
  // The number under "u" is the largest unsigned 64-bit value, which the parser keeps as unsigned;
  // it covers a whole number that does not fit the signed kind.
  json in =
      json::parse(R"({"a": [1, 2.5, {"b": 3}], "c": "4", "d": true, "e": null, "u": 18446744073709551615})");
  json out = LoadedValue(in);
  // The kinds are asked for directly, because a comparison with 1 or 3 would also succeed if the
  // numbers had stayed whole.
  EXPECT_TRUE(out["a"][0].is_number_float());
  EXPECT_TRUE(out["a"][2]["b"].is_number_float());
  EXPECT_TRUE(out["u"].is_number_float());
  EXPECT_EQ(out["c"], "4");
  EXPECT_EQ(out["d"], true);
  EXPECT_EQ(out["e"], nullptr);
  EXPECT_EQ(out, in);  // equal as numbers
}

// The tables are process-wide, so each test here starts from a reset and clears up after itself.
// The variable x exists in two flows with different texts, which shows which table a lookup
// reached.
class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetVariables();
    // Set explicitly because ResetVariables does not touch the id; without it the scope "Flow"
    // would not lead to the table filled under "main" below.
    SetFlowID("main");
    AddGlobalVariable("count", "Integer", 3);
    AddFlowVariable("main", "x", "String", "main x");
    AddFlowVariable("4a", "x", "String", "sub x");
  }
  void TearDown() override {
    ResetVariables();
    // The id outlives the reset above, so it is put back to empty separately.
    SetFlowID("");
  }
};

TEST_F(Tables, GetVariableByScope) {
  // The unusual scopes test the cut at the last dot. "Flow.4a." gives the base "Flow.4a" with an
  // empty id, and "Flow.a.4a" the base "Flow.a"; neither base is "Flow", so nothing is found
  // although flow 4a has an x. "Flow.4b" has a good base but no table.
  struct Case {
    std::string_view scope, name;
    json want;  // the variable's value, or null for none
  } cases[] = {
      {"Global", "count", 3.0},      {"Global", "x", nullptr},
      {"Global", "nosuch", nullptr}, {"Flow", "x", "main x"},
      {"Flow.", "x", "main x"},      {"Flow.main", "x", "main x"},
      {"Flow.4a", "x", "sub x"},     {"Flow.4b", "x", nullptr},
      {"Flow", "count", nullptr},    {"Global.4a", "count", nullptr},
      {"Global.", "count", nullptr}, {"Flow.a.4a", "x", nullptr},
      {"Flow.4a.", "x", nullptr},    {"flow", "x", nullptr},
      {"global", "count", nullptr},  {"Custom", "x", nullptr},
      {"Message", "x", nullptr},     {"JS", "x", nullptr},
      {"JS.4a", "x", nullptr},       {"", "x", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scope) + " / " + std::string(c.name));
    auto v = GetVariable(c.scope, c.name);
    // Null can stand for "no variable" because the fixture puts no null value into the tables.
    if (c.want.is_null()) {
      EXPECT_EQ(v, nullptr);
      continue;
    }
    // An ASSERT, as the lines below dereference v; a failure ends the whole test, not just this
    // case.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetValue(), c.want);
    EXPECT_EQ(v->Name, c.name);
    // Empty even for the variable of flow 4a: AddFlowVariable uses the flow id as the table's key
    // and does not pass it on to the variable.
    EXPECT_EQ(v->ScopeID, "");
  }
}

// The first read converts the loaded 3.0, the second finds the 5 stored as a whole number. The
// second lookup sees the write because the table hands out the same shared Variable and not a
// copy.
TEST_F(Tables, LoadedIntegerThenWritten) {
  auto v = GetVariable("Global", "count");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->GetIntValue().value(), 3);
  ASSERT_TRUE(v->SetIntValue(5));
  EXPECT_EQ(GetVariable("Global", "count")->GetIntValue().value(), 5);
}

TEST_F(Tables, AddReplacesAndResetEmpties) {
  // Held across both the replacement and the reset, to show at the end that the shared pointer
  // alone keeps the variable and its value alive.
  auto old = GetVariable("Flow", "x");
  // The type changes as well, which a write could not do, since Type is const; the table must
  // therefore hold a new object.
  AddFlowVariable("main", "x", "Integer", 9);
  auto now = GetVariable("Flow", "x");
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->Type, "Integer");
  EXPECT_EQ(now->GetIntValue().value(), 9);
  ResetVariables();
  EXPECT_EQ(GetVariable("Flow", "x"), nullptr);
  EXPECT_EQ(GetVariable("Global", "count"), nullptr);
  // A variable looked up before the reset is still whole.
  EXPECT_EQ(old->GetStringValue().value(), "main x");
}

TEST_F(Tables, MainFlowFollowsFlowID) {
  // Only the id changes and both tables stay, so the same scope "Flow" now reaches the x of 4a
  // instead of that of main.
  SetFlowID("4a");
  EXPECT_EQ(FlowID(), "4a");
  EXPECT_EQ(GetVariable("Flow", "x")->GetValue(), "sub x");
}

// Three workers read and write while another thread keeps replacing the tables. The test does not
// expect particular values, as these depend on timing, but a variable once found must give a
// readable value of its type.
TEST_F(Tables, ConcurrentAccessStaysWhole) {
  std::atomic<bool> done{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    // w is captured by value, since the loop goes on changing it while the thread runs.
    workers.emplace_back([&, w] {
      for (int i = 0; i < 2000; ++i) {
        // Finding nothing is a normal outcome here: the reloader empties the tables and fills them
        // again in separate steps, and a lookup can fall in between.
        if (auto v = GetVariable("Global", "count")) {
          (void)v->SetValue(json(w * 1.0));
          // Another worker may have written since the line above, so the test asks only that a
          // number comes back and not that it is w. Both the loaded floats and the whole numbers
          // SetValue stores can be read as integers.
          auto n = v->GetIntValue();
          EXPECT_TRUE(n.has_value());
        }
        // The flow is named outright, so the lookup does not depend on the main flow's id. Both
        // the fixture's text and the reloader's are strings, and either one satisfies the check.
        if (auto v = GetVariable("Flow.4a", "x")) {
          EXPECT_TRUE(v->GetStringValue().has_value());
        }
      }
    });
  }
  std::thread reloader([&] {
    for (int i = 0; i < 200; ++i) {
      ResetVariables();
      AddGlobalVariable("count", "Integer", i);
      AddFlowVariable("4a", "x", "String", "again");
    }
    done = true;
  });
  // The threads must be joined before the test returns: they use its locals by reference, and
  // destroying a std::thread that is still joinable ends the program.
  for (auto& t : workers) t.join();
  reloader.join();
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace kv::runtime

// The function node: what each shape of answer sends on which port, the local, global and flow variables,
// the script's own globals across messages, the error codes and texts, and the time-out and flow stop
// that interrupt a busy script, driven directly and over a real bus.
#include "nodes/programming/function.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "messaging/conn.h"
#include "runtime/compress.h"
#include "runtime/handler.h"
#include "runtime/runstate.h"
#include "runtime/testing/test_nodes.h"
#include "runtime/variables.h"

namespace kv::nodes::programming {
namespace {

using namespace std::chrono;
using nlohmann::json;
using runtime::testing::LogCapture;
using runtime::testing::RecordingPusher;
using runtime::testing::Tap;

// Checks the node along two paths. The direct one decodes a Config with MakeFunction, calls
// OnMessage and compares the result in the form ShowOutcome gives it; the other adds nodes to the
// runtime, sends packed messages with SendTo and reads what arrives at taps through Received. Node
// types, variables, flow id and run state belong to the whole process, so the fixture registers
// the types once and resets the rest around each test. The bus is an environment registered here
// during static initialisation, so that it is up before the first test runs; the test framework
// owns the object.
[[maybe_unused]] ::testing::Environment* const function_bus =
    ::testing::AddGlobalTestEnvironment(new runtime::testing::BusEnvironment);

// SetUp calls this before each test, but the registry outlives the tests, so the once flag lets
// the registration happen a single time per process.
void RegisterFunctionTypesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    runtime::RegisterNode("function", runtime::MakeFactory<FunctionNode>());
    runtime::testing::RegisterTestNodes();
  });
}

// Gives a one-port configuration and lays extra over it key by key: {"outputs": 3} replaces the 1,
// while a key such as OptTimeout is added.
json Config(std::string guid, std::string_view body, json extra = json::object()) {
  json c = {{"guid", std::move(guid)}, {"name", "script"}, {"func", body}, {"outputs", 1}};
  // An empty {} in a case table makes a null value, not an empty object, and update() throws on
  // null. The check lets such cases keep the defaults.
  if (extra.is_object()) c.update(extra);
  return c;
}

// Takes the factory's steps, decode and then Create, but hands the node back instead of adding it
// to the runtime, so tests can call it directly. On failure it records the error and returns
// nullptr, which callers check with ASSERT_TRUE.
std::shared_ptr<FunctionNode> MakeFunction(const json& config) {
  FunctionConfig rec;
  // Written out in full because plain json means the nlohmann type in this file.
  auto decoded = kv::json::Decode(config, rec);
  // The text after << is evaluated only when the check fails, so error() is not read from a
  // successful result.
  EXPECT_TRUE(decoded) << decoded.error().text;
  auto node = FunctionNode::Create(std::move(rec));
  EXPECT_TRUE(node) << node.error().Message;
  return node ? *node : nullptr;
}

// The result as one value: "none"; a list as an array of texts and nulls (absent entries); a failure as
// {"code": ..., "message": ...}.
json ShowOutcome(const runtime::Outcome<runtime::Output>& out) {
  // The failure comes first, since the value may be read only from a success.
  if (!out) return {{"code", out.error().Code}, {"message", out.error().Message}};
  // Covers both a message that passes on as it came and a run that ended without sending and
  // without error.
  if (out->is_none()) return "none";
  // A single value gets a form that no expectation here uses, so a node that answered with one
  // instead of a list would fail its test.
  if (auto* one = std::get_if<std::string>(&out->value)) return {{"one", *one}};
  json list = json::array();
  // An entry that sends nothing becomes a JSON null, while a script that returns null sends the
  // text "null" and shows as that string. The two stay apart.
  for (const auto& e : std::get<runtime::Output::List>(out->value))
    list.push_back(e ? json(*e) : json(nullptr));
  return list;
}

json ScriptError(std::string_view text) { return {{"code", kFunctionScriptCode}, {"message", text}}; }

// Sends a message to node guid over the bus, as the previous node would.
void SendTo(const std::string& guid, std::string_view msg) {
  // Nodes exchange compressed texts, so the message is packed before it goes to the node's
  // OnMessage subject. The ASSERTs return from this helper and not from the calling test.
  auto packed = runtime::Compress(msg);
  ASSERT_TRUE(packed);
  ASSERT_TRUE(messaging::Send(guid + ".OnMessage", *packed));
}

std::vector<json> Received(Tap& tap) {
  std::vector<json> out;
  for (const auto& d : tap.Data()) {
    auto plain = runtime::Decompress(d);
    // Text that cannot be unpacked is recorded as a failure and kept as null, so positions in the
    // list still match the order of arrival. Parsing runs without exceptions, so bad JSON gives a
    // discarded value, which equals nothing.
    EXPECT_TRUE(plain);
    out.push_back(plain ? json::parse(*plain, nullptr, false) : json());
  }
  return out;
}

// Waits until pred holds, at most 10 s.
bool Eventually(const std::function<bool()>& pred) {
  // The steady clock does not jump when the system time is changed. The condition is tested before
  // the time, so it is looked at once even if the thread was held up.
  auto until = steady_clock::now() + seconds(10);
  while (!pred()) {
    if (steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// Gives each test a started flow "main1" without variables, whatever the test before it left
// behind.
class FunctionNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterFunctionTypesOnce();
    runtime::ResetVariables();
    // Flow variables added for "main1" are the ones a node without a scope sees, so the id is set
    // before the flow starts and before a test makes nodes.
    runtime::SetFlowID("main1");
    runtime::Start();
  }
  void TearDown() override {
    // Two tests stop the flow themselves, so this can be the second Stop in a row.
    runtime::Stop();
    // The pusher is process-wide; clearing it keeps the recorder of one test from receiving the
    // events of the next.
    runtime::SetEventPusher(nullptr);
    runtime::ResetVariables();
  }
  // As a member it exists before SetUp and until after TearDown, so the lines of starting and
  // stopping are caught too. The last test also waits on it.
  LogCapture quiet_;  // the run state and the handlers write their console lines here
};

// Each row is one message through a new node. Between them the rows cover how the port count is
// chosen, which answers leave a port empty, and which failures ContinueOnError hides.
TEST_F(FunctionNodeTest, SendsWhatTheScriptReturnsOnItsPorts) {
  struct Case {
    const char* name;
    // Port counts work like this: outputs 3 with optOutputs 1 gives three ports, and outputs 0
    // with optOutputs 2 gives two. With 1000000000 ports and a two-element answer the list still
    // has two entries, so its size follows the answer and not the configured number.
    json extra;
    std::string_view body;
    std::string_view msg;
    // Braces around a single text make a one-entry array, which is the list for one port; "none"
    // without braces is the result without a list. A falsy element empties just its own port,
    // whereas a function as an element empties all of them.
    json want;
  } cases[] = {
      {"the message, re-encoded",
       {},
       "return msg;",
       R"({"b":1.50,"a":"<&>","n":null})",
       {R"({"b":1.5,"a":"<&>","n":null})"}},
      {"the designer's port count wins",
       {{"outputs", 3}, {"optOutputs", 1}},
       "return [{p: 0}, {p: 1}, {p: 2}];",
       "{}",
       {R"({"p":0})", R"({"p":1})", R"({"p":2})"}},
      {"elements past the last port are dropped",
       {{"outputs", 0}, {"optOutputs", 2}},
       "return [{p: 0}, {p: 1}, {p: 2}];",
       "{}",
       {R"({"p":0})", R"({"p":1})"}},
      {"a null element sends nothing",
       {{"outputs", 3}},
       "return [{p: 0}, null, {p: 2}];",
       "{}",
       {R"({"p":0})", nullptr, R"({"p":2})"}},
      {"falsy elements send nothing",
       {{"outputs", 7}},
       "return [0, '', false, undefined, NaN, 1, 'x'];",
       "{}",
       {nullptr, nullptr, nullptr, nullptr, nullptr, "1", R"("x")"}},
      {"no answer sends nothing", {{"outputs", 2}}, "msg.x = 1;", "{}", {nullptr, nullptr}},
      {"null is the text null", {}, "return null;", "{}", {"null"}},
      {"a number", {}, "return 6 * 7;", "{}", {"42"}},
      {"a function sends nothing", {}, "return function () {};", "{}", {nullptr}},
      {"an element JSON cannot write empties every port",
       {{"outputs", 2}},
       "return [function () {}, {a: 1}];",
       "{}",
       {nullptr, nullptr}},
      {"an empty array", {{"outputs", 2}}, "return [];", "{}", {nullptr, nullptr}},
      {"a huge port count lists no further than the answer",
       {{"outputs", 0}, {"optOutputs", 1000000000}},
       "return [{a: 1}, null];",
       "{}",
       {R"({"a":1})", nullptr}},
      {"no port: side effects only, the input passes on",
       {{"outputs", 0}, {"optOutputs", 0}},
       "msg.x = 1; return msg;",
       "{}",
       "none"},
      {"negative port counts are none", {{"outputs", -2}, {"optOutputs", -1}}, "return msg;", "{}", "none"},
      {"the host functions only through the three objects",
       {},
       "return [typeof setLocal, typeof getFlow, typeof local.set, typeof global.get, typeof "
       "flow.set].join();",
       "{}",
       {R"("undefined,undefined,function,function,function")"}},
      {"the message is msg, and its text payload",
       {},
       "return {a: msg.a, t: typeof payload};",
       R"({"a":[1,"x"]})",
       {R"({"a":[1,"x"],"t":"string"})"}},
      {"numbers a double cannot carry leave as they came when passed on unchanged",
       {},
       "msg.x = typeof msg.e + ',' + (msg.e > 1e308) + ',' + (msg.n + 1) + ',' + JSON.stringify(msg.e);"
       "msg.copy = msg.n; msg.sum = msg.e * 2; return msg;",
       R"({"e":1e400,"n":123456789012345678901234567890,"t":[1e-400]})",
       {R"({"e":1e400,"n":123456789012345678901234567890,"t":[1e-400],)"
        R"("x":"object,true,1.2345678901234568e+29,null","copy":123456789012345678901234567890,"sum":null})"}},
      {"a body ending in a line comment", {}, "return {ok: true}; // done", "{}", {R"({"ok":true})"}},
      {"a thrown error", {}, "throw new Error('boom');", "{}", ScriptError("Error: boom")},
      {"a thrown text", {}, "throw 'plain text';", "{}", ScriptError("plain text")},
      {"an unknown name",
       {},
       "return nope;",
       "{}",
       ScriptError("ReferenceError: identifier 'nope' undefined")},
      {"a body that does not parse",
       {},
       "return (;",
       "{}",
       ScriptError("SyntaxError: empty expression not allowed (line 1)")},
      {"a thrown error, continue on error",
       {{"ContinueOnError", true}},
       "throw new Error('boom');",
       "{}",
       "none"},
      {"not JSON",
       {},
       "return msg;",
       "nope",
       {{"code", "Core.Programming.Function.OnMessage"}, {"message", "Message parse error"}}},
      {"not an object, even with continue on error",
       {{"ContinueOnError", true}},
       "return msg;",
       "[1]",
       {{"code", "Core.Programming.Function.OnMessage"}, {"message", "Message parse error"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new node per row, so neither globals nor a broken body carry over to the next.
    auto node = MakeFunction(Config("fn-table", c.body, c.extra));
    ASSERT_TRUE(node);
    EXPECT_EQ(ShowOutcome(node->OnMessage({}, c.msg)), c.want);
  }
}

// One node gets three messages: the first reads the starting values, the second writes, the third
// reads back what the writes left.
TEST_F(FunctionNodeTest, LocalVariablesStartTypedAndKeepTheirValues) {
  // "Object" is not a type the node knows, so that variable has no value and refuses writes. The
  // name i comes twice, first as String and then as Integer.
  json variables = json::array({
      {{"Name", "s"}, {"VariableType", "String"}},
      {{"Name", "i"}, {"VariableType", "String"}},  // replaced by the later entry of the same name
      {{"Name", "d"}, {"VariableType", "Double"}},
      {{"Name", "b"}, {"VariableType", "Boolean"}},
      {{"Name", "a"}, {"VariableType", "Array"}},
      {{"Name", "o"}, {"VariableType", "Object"}},
      {{"Name", "i"}, {"VariableType", "Integer"}},
  });
  // With msg.set the body makes ten writes and returns their answers in order; without it the body
  // reads each variable, one undeclared name and one name that is not a text.
  auto node = MakeFunction(
      Config("fn-locals",
             "if (msg.set) return {r: [local.set('i', 5), local.set('i', 'x'), local.set('nope', 1),"
             " local.set('s', 'text'), local.set('a', [1, 'two']), local.set('b', 1),"
             " local.set('o', 1), local.set('d', 2.5), local.set('b', true), local.set('i')]};"
             "return {s: local.get('s'), i: local.get('i'), d: local.get('d'), b: local.get('b'),"
             " a: local.get('a'), o: local.get('o'), nope: typeof local.get('nope'),"
             " odd: typeof local.get(7)};",
             {{"variables", variables}}));
  ASSERT_TRUE(node);
  // i starts as 0 and not as "", which shows that the Integer entry won. An undeclared name and
  // the number 7 both read as undefined.
  EXPECT_EQ(ShowOutcome(node->OnMessage({}, "{}")),
            json({R"({"s":"","i":0,"d":0,"b":false,"a":[],"o":null,"nope":"undefined","odd":"undefined"})"}));
  // An accepted write answers 0; a refused one answers undefined, which JSON writes as null inside
  // an array. Refused here are the text for the Integer i, the undeclared nope, the number for the
  // Boolean b, the write to o, and the last call, which gives no value.
  EXPECT_EQ(ShowOutcome(node->OnMessage({}, R"({"set":true})")),
            json({R"({"r":[0,null,null,0,0,null,null,0,0,null]})"}));
  // Refused writes changed nothing: i is still 5 after 'x', and b holds the true that followed the
  // refused 1.
  EXPECT_EQ(
      ShowOutcome(node->OnMessage({}, "{}")),
      json(
          {R"({"s":"text","i":5,"d":2.5,"b":true,"a":[1,"two"],"o":null,"nope":"undefined","odd":"undefined"})"}));
  EXPECT_EQ(node->Local("i")->Type, "Integer");
  EXPECT_EQ(node->Local("i")->GetIntValue().value(), 5);
  // The refused write to nope did not create a variable of that name.
  EXPECT_EQ(node->Local("nope"), nullptr);
}

// seen is assigned without var, which makes it a global of the interpreter. fresh looks at what
// the previous run left in out: undefined before the first run has finished, an array of texts
// after that.
TEST_F(FunctionNodeTest, ScriptGlobalsSurviveFromOneMessageToTheNext) {
  auto node =
      MakeFunction(Config("fn-globals",
                          "seen = (typeof seen === 'undefined' ? 0 : seen) + 1;"
                          "return {seen: seen, fresh: typeof out === 'undefined' || Array.isArray(out)};"));
  ASSERT_TRUE(node);
  // A new interpreter per message would answer 1 each time instead of 1, 2, 3.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(ShowOutcome(node->OnMessage({}, "{}")),
              json({"{\"seen\":" + std::to_string(i) + ",\"fresh\":true}"}));
  }
  // Each node has its own interpreter.
  auto other = MakeFunction(Config("fn-globals2", "return {seen: typeof seen};"));
  EXPECT_EQ(ShowOutcome(other->OnMessage({}, "{}")), json({R"({"seen":"undefined"})"}));
}

// A message that is not a JSON object fails before the script runs, with continue on error too, also
// when the script has put its own JSON.parse in place; wherever the fault lies in the text, the node
// answers the next message as before.
TEST_F(FunctionNodeTest, MessagesThatAreNotObjectsFailBeforeTheScriptRuns) {
  const json parse_error = {{"code", "Core.Programming.Function.OnMessage"},
                            {"message", "Message parse error"}};
  // The texts break in different places: at the start, inside nested values, in an escape, after
  // the closing brace and in the encoding. Some are valid JSON, such as [1] and 1e400, but are not
  // objects.
  const std::string_view bad[] = {
      "",
      "nope",
      "[1]",
      "\"{}\"",
      R"({"a":[1,2,{"b":"c"}],"d":)",
      R"({"a":[1,2,{"b":"c"}],"d":1} x)",
      R"({"a":[1,2,{"b":"c\x"}]})",
      R"({"a":{"b":[1,2,]}})",
      "{\"a\":\"\xF0\x9F\x98\x80\",}",  // left to the check of the text, which refuses it too
      R"({"a":"\ud800",})",
      "1e400",  // a Number object to the script, yet no object
      "{\"a\":\"\xC0\xAF\"}",
  };
  for (bool replaced : {false, true}) {
    for (bool continue_on_error : {false, true}) {
      SCOPED_TRACE(std::string(replaced ? "own JSON.parse" : "JSON.parse") +
                   (continue_on_error ? ", continue on error" : ""));
      // runs counts the times the body was entered, which is how the test can tell that a bad
      // message did not get that far.
      std::string body = "runs = (typeof runs === 'undefined' ? 0 : runs) + 1; msg.runs = runs; return msg;";
      // This parser would accept any text and give an object. Bad messages must still be refused,
      // so the check cannot depend on what the script's parser says.
      if (replaced) body = "JSON.parse = function (t) { return {own: t.length}; }; " + body;
      auto node = MakeFunction(Config("fn-bad", body, {{"ContinueOnError", continue_on_error}}));
      ASSERT_TRUE(node);
      int runs = 0;
      // The first run puts the script's JSON.parse in place, when it has one.
      EXPECT_EQ(ShowOutcome(node->OnMessage({}, R"({"a":1})")), json({R"({"a":1,"runs":1})"}));
      ++runs;
      for (std::string_view msg : bad) {
        SCOPED_TRACE(msg);
        EXPECT_EQ(ShowOutcome(node->OnMessage({}, msg)), parse_error);
        std::string good = R"({"a":[1,2,{"b":"c"}],"d":1})";
        // The good text is 27 bytes long, so the script's own parser gives {"own":27,"runs":2}
        // after the first bad message, where the normal one gives the message itself with runs
        // added.
        std::string want = replaced ? R"({"own":)" + std::to_string(good.size()) + R"(,"runs":)"
                                    : R"({"a":[1,2,{"b":"c"}],"d":1,"runs":)";
        // The count goes up by one per good message, from 2 to 13 over the twelve bad texts. If a
        // bad one had entered the body, the number here would be too high.
        EXPECT_EQ(ShowOutcome(node->OnMessage({}, good)), json({want + std::to_string(++runs) + "}"}));
      }
    }
  }
}

// A node runs for days at a message a second: a run must leave nothing behind in the interpreter that
// only its cycle collection, thousands of messages later, would free.
TEST_F(FunctionNodeTest, InterpreterHoldsNoMoreAfterAThousandMessages) {
  struct Case {
    const char* name;
    json extra;
    std::string_view body;
  } cases[] = {
      {"the message counted on", {}, "msg.n = (msg.n || 0) + 1; return msg;"},
      {"a list for two ports", {{"outputs", 2}}, "return [msg, null];"},
      {"variables and a global of its own",
       {{"variables", {{{"Name", "i"}, {"VariableType", "Integer"}}}}},
       "local.set('i', local.get('i') + 1); seen = msg; return {i: local.get('i')};"},
  };
  // 16384 bytes over 1000 messages: a run that left as few as 17 bytes behind would add 17000 and
  // fail the test.
  constexpr std::size_t kSlack = 16 << 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = MakeFunction(Config("fn-bounded", c.body, c.extra));
    ASSERT_TRUE(node);
    const std::string msg = R"({"id":"0123456789abcdef","what":"soak","n":3})";
    // Lets the interpreter take what it needs once, such as the body's function and the first
    // globals, before the size to compare with is read.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(node->OnMessage({}, msg));
    const std::size_t settled = node->InterpreterBytes();
    std::size_t most = settled;
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(node->OnMessage({}, msg));
      // Keeps the peak and not the last reading, since a cycle collection shortly before the end
      // could otherwise hide the growth.
      most = std::max(most, node->InterpreterBytes());
    }
    EXPECT_LE(most, settled + kSlack) << "after 20 messages " << settled << " bytes";
  }
}

// A script that has run out of time must give the time-out result, and the same node must then
// answer a normal message with its globals intact.
TEST_F(FunctionNodeTest, TimeOutFailsTheRunAndTheNodeKeepsWorking) {
  struct Case {
    const char* name;
    json extra;
    json want;
  } cases[] = {
      {"a negative time-out has passed at once",
       {{"OptTimeout", -1}},
       {{"code", "Core.Programming.Function.ErrTimeout"}, {"message", "The specified script timed out"}}},
      {"one second",
       {{"OptTimeout", 1}},
       {{"code", "Core.Programming.Function.ErrTimeout"}, {"message", "The specified script timed out"}}},
      {"a script catching the interrupt cannot keep running",
       {{"OptTimeout", 1}, {"ContinueOnError", true}},
       "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // kept is assigned before the endless loop, so a later message can tell whether the
    // interpreter lived on. The loop catches whatever is thrown inside it, so a run that could be
    // held open by a catch would hang here.
    auto node = MakeFunction(
        Config("fn-timeout",
               "if (msg.spin) { kept = 'from before'; for (;;) { try { while (true) {} } catch (e) {} } }"
               "return {kept: kept};",
               c.extra));
    ASSERT_TRUE(node);
    // With ContinueOnError the time-out shows as "none" instead of the error code.
    EXPECT_EQ(ShowOutcome(node->OnMessage({}, R"({"spin":true})")), c.want);
    // Reading a key from a const JSON object requires the key to exist, so each row has to name
    // OptTimeout.
    if (c.extra["OptTimeout"] == -1) continue;  // every later run would time out as well
    // If the time-out had replaced the interpreter, kept would be an unknown name and this would
    // be a script error.
    EXPECT_EQ(ShowOutcome(node->OnMessage({}, "{}")), json({R"({"kept":"from before"})"}));
  }
}

// Only 0 or a missing entry becomes 30. The negative value stays as it is, which is what makes
// such a run expire at once.
TEST_F(FunctionNodeTest, ConfiguredTimeOutDefaultsToThirtySeconds) {
  struct Case {
    json extra;
    std::int64_t want;
  } cases[] = {
      {json::object(), 30}, {{{"OptTimeout", 0}}, 30}, {{{"OptTimeout", 5}}, 5}, {{{"OptTimeout", -3}}, -3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    // The body is empty and no message is sent; config() already shows the normalised value after
    // Create.
    EXPECT_EQ(MakeFunction(Config("fn-t", "", c.extra))->config().OptTimeout, c.want);
  }
}

TEST_F(FunctionNodeTest, FlowStopEndsABusyScriptWithoutError) {
  // The variable has to exist first: a write to an unknown global is refused, and the wait below
  // would have nothing to look at.
  runtime::AddGlobalVariable("spinning", "Boolean", false);
  auto node = MakeFunction(
      Config("fn-stop", "global.set('spinning', true); while (true) {}", {{"OptTimeout", 3600}}));
  ASSERT_TRUE(node);
  // OnMessage does not return while the script loops, so it runs on another thread and leaves this
  // one free to stop the flow.
  auto done = std::async(std::launch::async, [&] { return node->OnMessage({}, R"({"id":"m"})"); });
  // The script sets the variable just before its loop, so the stop is sure to meet a running
  // script and not one that has yet to start.
  ASSERT_TRUE(Eventually([] { return runtime::GetVariable("Global", "spinning")->GetValue() == true; }));
  runtime::Stop();
  ASSERT_EQ(done.wait_for(seconds(10)), std::future_status::ready);
  // "none" means no error code: an interrupt by the flow's stop is told apart from a time-out.
  EXPECT_EQ(ShowOutcome(done.get()), "none");
}

// Needs no fixture, since decoding fails before a node is made or anything is added to the
// runtime.
TEST(FunctionFactoryTest, RefusesAConfigurationThatDoesNotDecode) {
  runtime::WorkerFactory<FunctionNode> factory;
  // Each object gives one field the wrong JSON type. The text "2" is not turned into a number, 1.5
  // is not cut to an integer, and a single object does not stand for a list. The last two are a
  // value that is no object and a text that is no JSON.
  for (std::string_view config :
       {R"({"func":1})", R"({"outputs":"2"})", R"({"optOutputs":1.5})", R"({"variables":{"Name":"a"}})",
        R"({"variables":[{"Name":1}]})", R"({"OptTimeout":"30"})", R"({"scope":7})", "[]", "nope"}) {
    SCOPED_TRACE(std::string(config));
    auto r = factory.OnCreate({}, config);
    ASSERT_FALSE(r);
    // The code is written out here instead of taken from the constant, so a change to the constant
    // would be noticed.
    EXPECT_EQ(r.error().Code, "Core.Programming.Function.ErrOnCreate");
    EXPECT_EQ(r.error().Message, "Config parse error");
  }
}

// Over the bus: the node created by its factory, its ports wired to taps.
class FunctionFlowTest : public FunctionNodeTest {};

// Two nodes run side by side: one fills ports 0 and 2 of three, the other has no port to fill and
// hands its input on.
TEST_F(FunctionFlowTest, FillsEveryWiredPortAndPassesTheInputOnWithoutPorts) {
  // The taps listen under the ids the ports are wired to, in place of nodes, and exist before the
  // first message is sent so that none is missed.
  Tap p0("fnf-a.OnMessage"), p1("fnf-b.OnMessage"), p2("fnf-c.OnMessage"), pass("fnf-d.OnMessage");
  // optOutputs is 1, yet port 2 must receive its message, because outputs 3 takes its place.
  runtime::AddNode("function", "fnf-ports", {{"fnf-a"}, {"fnf-b"}, {"fnf-c"}},
                   Config("fnf-ports", "return [{port: 0, id: msg.id}, null, {port: 2}];",
                          {{"outputs", 3}, {"optOutputs", 1}}));
  // The body changes msg, but with no port its answer is not used, so the change must not appear
  // downstream.
  runtime::AddNode(
      "function", "fnf-none", {{"fnf-d"}},
      Config("fnf-none", "msg.changed = true; return msg;", {{"outputs", 0}, {"optOutputs", 0}}));
  SendTo("fnf-ports", R"({"id":"m1"})");
  SendTo("fnf-none", R"({"id":"m2","b":1.50})");
  ASSERT_TRUE(p0.WaitFor(1, seconds(10)));
  ASSERT_TRUE(p2.WaitFor(1, seconds(10)));
  ASSERT_TRUE(pass.WaitFor(1, seconds(10)));
  EXPECT_EQ(Received(p0), std::vector<json>{json::parse(R"({"port":0,"id":"m1"})")});
  EXPECT_EQ(Received(p2), std::vector<json>{json::parse(R"({"port":2})")});
  // Compared as text, because parsed values would be equal for 1.50 and 1.5 and would hide a
  // re-encoding.
  EXPECT_EQ(runtime::Decompress(pass.Data().at(0)).value(), R"({"id":"m2","b":1.50})") << "unchanged bytes";
  // Port 1 got nothing: a later message's outputs on the same node arrive after any of the first one's.
  SendTo("fnf-ports", R"({"id":"m3"})");
  // The tap counts from its creation, so 2 means the first message and this one.
  ASSERT_TRUE(p0.WaitFor(2, seconds(10)));
  ASSERT_TRUE(p2.WaitFor(2, seconds(10)));
  EXPECT_TRUE(p1.Data().empty());
}

// The same body runs at top level and in a subflow. Both nodes share the global count, while name
// is a separate variable in each flow.
TEST_F(FunctionFlowTest, ReadsAndWritesGlobalAndFlowVariables) {
  runtime::AddGlobalVariable("count", "Integer", 5);
  runtime::AddFlowVariable("main1", "name", "String", "outer");
  runtime::AddFlowVariable("sub1", "name", "String", "inner");
  Tap top("fnv-top-out.OnMessage"), sub("fnv-sub-out.OnMessage");
  // Each run adds one to count and a "!" to name, then tries a text on the Integer and two unknown
  // names. The refused calls are reported as the type "undefined", because JSON would leave out a
  // member whose value is undefined.
  std::string body =
      "var r = {setCount: global.set('count', global.get('count') + 1),"
      " setName: flow.set('name', flow.get('name') + '!'),"
      " refused: typeof global.set('count', 'text'), missing: typeof flow.get('nope'),"
      " missingGlobal: typeof global.set('nope', 1)};"
      "r.count = global.get('count'); r.name = flow.get('name'); return r;";
  runtime::AddNode("function", "fnv-top", {{"fnv-top-out"}}, Config("fnv-top", body));
  // The scope makes flow.get and flow.set use the variables of "sub1" instead of those of the main
  // flow.
  runtime::AddNode("function", "fnv-sub", {{"fnv-sub-out"}}, Config("fnv-sub", body, {{"scope", "sub1"}}));
  SendTo("fnv-top", R"({"id":"m"})");
  // The second node is started off only after the first has answered. That fixes the order of the
  // increments: 5 becomes 6 at the top and 7 in the subflow.
  ASSERT_TRUE(top.WaitFor(1, seconds(10)));
  SendTo("fnv-sub", R"({"id":"m"})");
  ASSERT_TRUE(sub.WaitFor(1, seconds(10)));
  auto want = [](int count, const char* name) {
    return json{{"setCount", 0},
                {"setName", 0},
                {"refused", "undefined"},
                {"missing", "undefined"},
                {"missingGlobal", "undefined"},
                {"count", count},
                {"name", name}};
  };
  EXPECT_EQ(Received(top).at(0), want(6, "outer!"));
  EXPECT_EQ(Received(sub).at(0), want(7, "inner!"));
  // The variables themselves are read as well, so the writes are shown to have reached the runtime
  // and not just the script's own view. "Flow" stands for the main flow and "Flow.sub1" for the
  // subflow.
  EXPECT_EQ(runtime::GetVariable("Global", "count")->GetIntValue().value(), 7);
  EXPECT_EQ(runtime::GetVariable("Flow", "name")->GetStringValue().value(), "outer!");
  EXPECT_EQ(runtime::GetVariable("Flow.sub1", "name")->GetStringValue().value(), "inner!");
}

// The direct tests see codes as return values; here they must arrive as messages on the node's
// error subject.
TEST_F(FunctionFlowTest, ReportsScriptErrorsAndTimeOutsWithTheirCodes) {
  struct Case {
    const char* guid;
    std::string_view body;
    json extra;
    const char* code;
    const char* message;
  } cases[] = {
      {"fne-throw",
       "throw new Error('bad ' + msg.id);",
       {},
       "Core.Programming.Function.ErrJSScriptError",
       "Error: bad m1"},
      {"fne-parse",
       "return {;",
       {},
       "Core.Programming.Function.ErrJSScriptError",
       "SyntaxError: invalid object literal (line 2)"},
      {"fne-spin",
       "while (true) {}",
       {{"OptTimeout", 1}},
       "Core.Programming.Function.ErrTimeout",
       "The specified script timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guid);
    // The tap is named after the node, so each row receives the errors of its own node alone.
    Tap errors(std::string("Error.") + c.guid);
    runtime::AddNode("function", c.guid, {{}}, Config(c.guid, c.body, c.extra));
    SendTo(c.guid, R"({"id":"m1"})");
    ASSERT_TRUE(errors.WaitFor(1, seconds(10)));
    auto got = Received(errors).at(0);
    // The error is put under payload next to the fields of the message that caused it, so the id
    // m1 is still there for whoever handles it.
    EXPECT_EQ(got["payload"]["error"]["type"], c.code);
    EXPECT_EQ(got["payload"]["error"]["message"], c.message);
    EXPECT_EQ(got["payload"]["id"], "m1");
  }
}

// The node is made in the scope its own record names, so an uncaught failure goes up to that subflow too.
TEST_F(FunctionFlowTest, PassesAnUncaughtFailureUpToTheSubflowItsRecordNames) {
  // One tap for the subflow and one for the node itself: the failure has to reach both.
  Tap up("Error.fns-sub"), own("Error.fns-node");
  // The scope stands only in the configuration and is not passed to AddNode separately, so the
  // subflow's copy shows that the record's value was used.
  runtime::AddNode("function", "fns-node", {{}},
                   Config("fns-node", "throw new Error('bad');", {{"scope", "fns-sub"}}));
  SendTo("fns-node", R"({"id":"m1"})");
  ASSERT_TRUE(own.WaitFor(1, seconds(10)));
  ASSERT_TRUE(up.WaitFor(1, seconds(10)));
  auto got = Received(up).at(0);
  EXPECT_EQ(got["payload"]["error"]["type"], "Core.Programming.Function.ErrJSScriptError");
  EXPECT_EQ(got["payload"]["id"], "m1");
}

// The script sees texts as UTF-16 code units, and what it sends is valid UTF-8 that the next node reads: a
// lone surrogate arrives as U+FFFD instead of failing the next node with "Message parse error".
TEST_F(FunctionFlowTest, ScriptsSeeUtf16CodeUnitsAndSendTextTheNextNodeReads) {
  // The second tap would catch a failure of the node that follows the script, which is where text
  // that is not valid UTF-8 would be refused.
  Tap out("fnu-out.OnMessage"), errors("Error.fnu-mark");
  // The four bytes are one character, U+1F600, which a script sees as the two units D83D and DE00.
  // The body takes it apart and joins it again, once from the message and once as a literal of its
  // own.
  runtime::AddNode(
      "function", "fnu-script", {{"fnu-mark"}},
      Config(
          "fnu-script",
          "return {id: msg.id, len: msg.s.length, unit: msg.s.charCodeAt(0), own: '\xF0\x9F\x98\x80'.length,"
          " back: msg.s, lone: msg.s.charAt(1), joined: msg.s.charAt(0) + msg.s.charAt(1)};"));
  // A second node reads the script's output before the tap does, and adds read: true to show that
  // it could.
  runtime::AddNode("test-mark", "fnu-mark", {{"fnu-out"}},
                   {{"guid", "fnu-mark"}, {"name", "mark"}, {"Mark", "read"}});
  SendTo("fnu-script", "{\"id\":\"m\",\"s\":\"\xF0\x9F\x98\x80\"}");
  ASSERT_TRUE(out.WaitFor(1, seconds(10)));
  // Length 2 and first unit 55357, which is D83D, show the UTF-16 view. The second half alone
  // arrives as U+FFFD, while both halves joined give the original character again.
  EXPECT_EQ(Received(out).at(0), (json{{"id", "m"},
                                       {"len", 2},
                                       {"unit", 55357},
                                       {"own", 2},
                                       {"back", "\xF0\x9F\x98\x80"},
                                       {"lone", "\xEF\xBF\xBD"},
                                       {"joined", "\xF0\x9F\x98\x80"},
                                       {"read", true}}));
  EXPECT_TRUE(errors.Data().empty());
}

// The bus version of the stop test, which also looks at the events and error messages that the
// runtime sends around the run.
TEST_F(FunctionFlowTest, FlowStopInterruptsABusyScriptWhichEndsWithoutError) {
  auto pusher = std::make_shared<RecordingPusher>();
  // Set before the message goes out, so the recorder sees the node's receive event.
  runtime::SetEventPusher(pusher);
  runtime::AddGlobalVariable("spinning", "Boolean", false);
  Tap errors("Error.fns-busy");
  // The port is wired and the time-out is an hour, so a missing send event is due to the stop and
  // not to a lack of receivers or to a time-out.
  runtime::AddNode("function", "fns-busy", {{"fns-out"}},
                   Config("fns-busy", "global.set('spinning', true); for (;;) {}", {{"OptTimeout", 3600}}));
  SendTo("fns-busy", R"({"id":"m1"})");
  // Stopping before the script is in its loop would not test an interrupt, so the test waits for
  // the sign the script gives.
  ASSERT_TRUE(Eventually([] { return runtime::GetVariable("Global", "spinning")->GetValue() == true; }));
  runtime::Stop();
  // The script ends without error; its flow has stopped, so nothing of it follows "stop2": no "send".
  ASSERT_TRUE(quiet_.WaitFor("script on message finished", seconds(10)));
  // The node received its message and reported nothing after that, neither a send nor an error.
  EXPECT_EQ(pusher->Summary("fns-busy"), (std::vector<std::string>{"event:receive"}));
  EXPECT_EQ(pusher->Summary().back(), "event:stop2");
  EXPECT_TRUE(errors.Data().empty());
}

}  // namespace
}  // namespace kv::nodes::programming

// The switch node: which ports a message reaches for a table of conditions, its failures, the faults of
// conditions that give no boolean, variables seen by conditions, and a flow stop ending a condition.
#include "nodes/programming/switch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "runtime/runstate.h"
#include "runtime/testing/run_node.h"
#include "runtime/testing/test_nodes.h"
#include "runtime/variables.h"

namespace kv::nodes::programming {
namespace {

using runtime::Output;
using List = Output::List;

// Builds switch nodes from small tables of conditions and feeds them messages directly through
// OnMessage, without a bus. The success table compares the whole output list, while the failure
// tables compare codes and texts and then repeat the case with ContinueOnError. Variables and the
// run state live outside the node, so the tests that touch them set them up first and undo them
// before they end. The stop test needs a second thread, since its condition ends only when the
// flow does.
SwitchNode MakeSwitch(std::vector<std::string> conditions, bool continue_on_error = false,
                      std::string scope = "") {
  SwitchConfig c;
  c.Common.Guid = "sw";
  c.Common.Name = "switch";
  c.Common.ContinueOnError = continue_on_error;
  c.Common.Scope = std::move(scope);
  c.OptConditions = std::move(conditions);
  return SwitchNode(std::move(c));
}

// Results are compared as exact text, so this is written just as the node gives it back: no
// spaces, and "id" before "a".
constexpr std::string_view kMsg = R"({"id":"m","a":3})";

TEST(SwitchNodeTest, SendsToThePortOfEveryConditionThatHolds) {
  // Variables outlive a node, so the table begins with none but its own and clears them again at
  // the end.
  runtime::ResetVariables();
  runtime::SetFlowID("main");
  runtime::AddGlobalVariable("g", "Integer", 5);
  runtime::AddFlowVariable("main", "f", "String", "in main");
  // The same name exists in two flows with different texts, so the value a condition reads shows
  // which scope the node looked in.
  runtime::AddFlowVariable("sub1", "f", "String", "in sub");
  // An entry in want stands for the port at the same position. In "only the second", msg.a is 3,
  // so 3 > 5 leaves port one absent and 3 === 3 sends the message to port two.
  struct Case {
    std::string_view name;
    std::vector<std::string> conditions;
    std::string_view msg;
    List want;
    std::string scope = "";
  } cases[] = {
      {"both hold", {"msg.a > 1", "msg.a > 2"}, kMsg, {std::string(kMsg), std::string(kMsg)}},
      {"none holds", {"msg.a > 1", "msg.a > 2"}, R"({"id":"m","a":0})", {std::nullopt, std::nullopt}},
      {"only the second", {"msg.a > 5", "msg.a === 3"}, kMsg, {std::nullopt, std::string(kMsg)}},
      {"a condition changes the message for every port",
       {"msg.a > 1", "msg.b = [1, 'x'], true", "false"},
       kMsg,
       {R"({"id":"m","a":3,"b":[1,"x"]})", R"({"id":"m","a":3,"b":[1,"x"]})", std::nullopt}},
      {"conditions see earlier globals",
       {"var seen = msg.a; false", "seen === 3"},
       kMsg,
       {std::nullopt, std::string(kMsg)}},
      {"a condition cannot reach the loop",
       {"i = 99, list = [], true", "true"},
       kMsg,
       {std::string(kMsg), std::string(kMsg)}},
      {"variables",
       {"global.get('g') === 5", "flow.get('f') === 'in main'", "global.get('none') === undefined",
        "flow.get(7) === undefined"},
       kMsg,
       {std::string(kMsg), std::string(kMsg), std::string(kMsg), std::string(kMsg)}},
      {"the subflow's own variables", {"flow.get('f') === 'in sub'"}, kMsg, {std::string(kMsg)}, "sub1"},
      {"the host functions are gone",
       {"typeof getGlobal === 'undefined' && typeof getFlow === 'undefined'"},
       kMsg,
       {std::string(kMsg)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // A new node for every case, because the conditions and the scope are fixed at construction.
    SwitchNode node = MakeSwitch(c.conditions, false, c.scope);
    auto out = node.OnMessage({}, c.msg);
    ASSERT_TRUE(out) << out.error().Code << ": " << out.error().Message;
    // The output must be a list even with a single condition; std::get below would throw on
    // another alternative.
    ASSERT_TRUE(std::holds_alternative<List>(out->value));
    EXPECT_EQ(std::get<List>(out->value), c.want);
  }
  runtime::ResetVariables();
}

TEST(SwitchNodeTest, FailsWithTheNodeCodesAndDropsThemOnRequest) {
  // The place named in an "is empty" message counts from 1. An empty condition is reported even
  // when the one before it gives true, so an earlier match does not hide it.
  struct Case {
    std::string_view name;
    std::vector<std::string> conditions;
    std::string_view msg;
    std::string_view code, message;  // message: the exact text, or its beginning when it ends in "..."
  } cases[] = {
      {"no conditions", {}, kMsg, "Core.Programming.Switch.NoCondition", "No switch condition exists"},
      {"second empty",
       {"true", "", "false"},
       kMsg,
       "Core.Programming.Switch.EmptyCondition",
       "The 2. condition is empty"},
      {"first empty",
       {"", "true"},
       kMsg,
       "Core.Programming.Switch.EmptyCondition",
       "The 1. condition is empty"},
      {"syntax error", {"msg.a >"}, kMsg, "Programming.Switch.Eval", "SyntaxError: ..."},
      {"throws",
       {"true", "nothing.here"},
       kMsg,
       "Programming.Switch.Eval",
       "ReferenceError: identifier 'nothing' undefined"},
      {"message replaced",
       {"msg = undefined, true"},
       kMsg,
       "Programming.Switch.Eval.Value",
       "The message is no longer a JSON value"},
      {"message made circular", {"msg.self = msg, true"}, kMsg, "Programming.Switch.Eval", "TypeError: ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    SwitchNode node = MakeSwitch(c.conditions);
    auto out = node.OnMessage({}, c.msg);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    // The rest of these texts is the interpreter's own wording, so only the beginning is fixed:
    // "SyntaxError: ..." loses its three dots and leaves "SyntaxError: " as the prefix to find.
    if (c.message.ends_with("...")) {
      EXPECT_TRUE(out.error().Message.starts_with(c.message.substr(0, c.message.size() - 3)))
          << out.error().Message;
    } else {
      EXPECT_EQ(out.error().Message, c.message);
    }
    // The same conditions once more with ContinueOnError, where each failure in the table has to
    // turn into an empty reply.
    SwitchNode lenient = MakeSwitch(c.conditions, true);
    auto passed = lenient.OnMessage({}, c.msg);
    ASSERT_TRUE(passed);
    EXPECT_TRUE(passed->is_none()) << "the input passes on unchanged";
  }
}

TEST(SwitchNodeTest, AMessageThatIsNoObjectFailsEvenWithContinueOnError) {
  // Two kinds of bad input: "[1]" and the quoted text are valid JSON but no objects, the other two
  // do not parse at all. Both kinds must give the same code and message.
  for (std::string_view msg : {"[1]", "not json", "", "\"text\""}) {
    SCOPED_TRACE(std::string(msg));
    SwitchNode node = MakeSwitch({"true"}, true);
    auto out = node.OnMessage({}, msg);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, "Core.Programming.Switch.OnMessage");
    EXPECT_EQ(out.error().Message, "Message parse error");
  }
}

TEST(SwitchNodeTest, AConditionThatGivesNoBooleanIsAnInternalFault) {
  // The number in the text is the condition's place counted from 1: in the second case "true"
  // passes, and msg.a, which is 3, is reported as condition 2.
  struct Case {
    std::vector<std::string> conditions;
    std::string_view what;
  } cases[] = {
      {{"1"}, "switch condition 1 gave a number, not a boolean"},
      {{"true", "msg.a"}, "switch condition 2 gave a number, not a boolean"},
      {{"'yes'"}, "switch condition 1 gave a text, not a boolean"},
      {{"undefined"}, "switch condition 1 gave undefined or null, not a boolean"},
      {{"({})"}, "switch condition 1 gave an object, not a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    // ContinueOnError must make no difference here, because a fault is not one of the failures it
    // drops.
    for (bool lenient : {false, true}) {
      SwitchNode node = MakeSwitch(c.conditions, lenient);
      EXPECT_EQ(runtime::testing::FaultText(node.OnMessage({}, kMsg)), c.what);
    }
  }
}

TEST(SwitchNodeTest, AFlowStopEndsAConditionThatNeverEnds) {
  runtime::testing::LogCapture quiet;
  runtime::Start();
  SwitchNode node = MakeSwitch({"while (true) {}"});
  // The call would block this thread for good, so it runs on its own while the test stops the
  // flow.
  auto done = std::async(std::launch::async, [&] { return node.OnMessage({}, kMsg); });
  // Still unfinished after 200 ms means that the condition is really looping; a node that failed
  // early would be ready by now.
  ASSERT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  runtime::Stop();
  // The wait has a limit, so a stop that does not reach the interpreter fails here and not in
  // done.get(), which would wait without end.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto out = done.get();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Code, "Programming.Switch.Eval");
  EXPECT_EQ(out.error().Message, "RangeError: execution timeout");

  // Without a running flow nothing stops a condition.
  SwitchNode later = MakeSwitch({"var n = 0; while (n < 100000) n++; n === 100000"});
  // Stop has already been called, so this also shows that an earlier stop does not cut off later
  // evaluations: the loop must count all the way to 100000.
  auto out2 = later.OnMessage({}, kMsg);
  ASSERT_TRUE(out2);
  EXPECT_EQ(std::get<List>(out2->value), (List{std::string(kMsg)}));
}

TEST(SwitchFactoryTest, RefusesAConfigurationThatDoesNotDecode) {
  runtime::WorkerFactory<SwitchNode> factory;
  // Three ways not to decode: a text where the list belongs, a number inside the list, and an
  // array in place of the object.
  for (std::string_view config : {R"({"OptConditions":"x > 1"})", R"({"OptConditions":[1]})", "[]"}) {
    SCOPED_TRACE(std::string(config));
    auto r = factory.OnCreate({}, config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, "Core.Programming.Switch.ErrOnCreate");
    EXPECT_EQ(r.error().Message, "Config parse error");
  }
}

}  // namespace
}  // namespace kv::nodes::programming

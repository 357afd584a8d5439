// The debug node: the shown data for each kind of selection, its event, its console copy, its failures.
#include "nodes/programming/debug.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/events.h"
#include "runtime/testing/test_nodes.h"
#include "runtime/variables.h"

namespace kv::nodes::programming {
namespace {

using runtime::testing::LogCapture;
using runtime::testing::RecordingPusher;

// The event pusher and the variable tables are process-wide, so each test installs its own
// recorder and fills the tables afresh, then undoes both.
class DebugNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pusher_ = std::make_shared<RecordingPusher>();
    runtime::SetEventPusher(pusher_);
    runtime::ResetVariables();
    runtime::AddGlobalVariable("count", "Integer", 5);
    // Both flows hold a variable called "name" with different values, so the value shown reveals
    // which table was read: "inner" for sub1, "outer" for main1.
    runtime::AddFlowVariable("sub1", "name", "String", "inner");
    // A node without a scope looks its flow variables up under "Flow." with nothing after it; the
    // main flow's ID set here is what lets that reach main1.
    runtime::SetFlowID("main1");
    runtime::AddFlowVariable("main1", "name", "String", "outer");
  }
  void TearDown() override {
    // The recorder is detached so that later tests do not push into it.
    runtime::SetEventPusher(nullptr);
    runtime::ResetVariables();
  }

  // Keeps only events whose type is "debug", in the order pushed; an event without a type is
  // passed over instead of throwing.
  std::vector<nlohmann::json> DebugEvents() {
    std::vector<nlohmann::json> out;
    for (auto& e : pusher_->Events()) {
      if (e.value("type", "") == "debug") out.push_back(e);
    }
    return out;
  }

  std::shared_ptr<RecordingPusher> pusher_;
};

// Builds an active node and lays the extra settings over the defaults, so a case can switch
// OptActive off or add a scope.
DebugNode MakeDebug(nlohmann::json extra) {
  nlohmann::json c = {{"guid", "dbg1"}, {"name", "debug"}, {"OptActive", true}};
  // An empty {} argument arrives as JSON null, which update() would reject, so it is skipped and
  // the defaults stand.
  if (extra.is_object()) c.update(extra);
  DebugConfig config;
  EXPECT_TRUE(json::Decode(c, config));
  return DebugNode(config);
}

TEST_F(DebugNodeTest, ShowsTheSelectedDataAndSendsItOn) {
  // The rows drive the loop below. A wanted success is compared as exact text, so its keys must be
  // in sorted order and its numbers in written form (1.50 becomes 1.5). It must not contain '|',
  // which marks a failure, and needs an "id" for the event check.
  struct Case {
    std::string_view name;
    nlohmann::json config;
    std::string_view msg;
    std::string_view want;  // output and event payload; "code|message" for a failure; "pass on"
  } cases[] = {
      {"whole message, re-encoded",
       {},
       R"({"id":"X","b":1.50,"a":"<&>"})",
       R"({"a":"\u003c\u0026\u003e","b":1.5,"id":"X"})"},
      {"message path, key is the path text",
       {{"OptDebugData", {{"scope", "Message"}, {"name", "a.b"}}}},
       R"({"id":"X","a":{"b":1}})",
       R"({"a.b":1,"id":"X"})"},
      {"message path into an array",
       {{"OptDebugData", {{"scope", "Message"}, {"name", "l.1"}}}},
       R"({"id":"X","l":[{"v":1},{"v":2}]})",
       R"({"id":"X","l.1":{"v":2}})"},
      {"message path, empty name",
       {{"OptDebugData", {{"scope", "Message"}, {"name", ""}}}},
       R"({"id":"X","a":1})",
       R"({"a":1,"id":"X"})"},
      {"other scope keeps the message",
       {{"OptDebugData", {{"scope", "Custom"}, {"name", "a"}}}},
       R"({"id":"X","a":1})",
       R"({"a":1,"id":"X"})"},
      {"numeric id",
       {{"OptDebugData", {{"scope", "Message"}, {"name", "a"}}}},
       R"({"id":7,"a":true})",
       R"({"a":true,"id":"7"})"},
      {"missing id",
       {{"OptDebugData", {{"scope", "Message"}, {"name", "a"}}}},
       R"({"a":"t"})",
       R"({"a":"t","id":""})"},
      {"missing value",
       {{"OptDebugData", {{"scope", "Message"}, {"name", "a.c"}}}},
       R"({"id":"X","a":{}})",
       "Core.Programming.Debug.OnMessage|{msg.a.c} does not exist in the message"},
      {"null value",
       {{"OptDebugData", {{"scope", "Message"}, {"name", "a"}}}},
       R"({"id":"X","a":null})",
       "Core.Programming.Debug.OnMessage|{msg.a} does not exist in the message"},
      {"global variable",
       {{"OptDebugData", {{"scope", "Global"}, {"name", "count"}}}},
       R"({"id":"X"})",
       R"({"count":5,"id":"X"})"},
      {"flow variable of the main flow",
       {{"OptDebugData", {{"scope", "Flow"}, {"name", "name"}}}},
       R"({"id":"X"})",
       R"({"id":"X","name":"outer"})"},
      {"flow variable of the node's subflow",
       {{"scope", "sub1"}, {"OptDebugData", {{"scope", "Flow"}, {"name", "name"}}}},
       R"({"id":"X"})",
       R"({"id":"X","name":"inner"})"},
      {"flow scope already merged",
       {{"OptDebugData", {{"scope", "Flow.sub1"}, {"name", "name"}}}},
       R"({"id":"X"})",
       R"({"id":"X","name":"inner"})"},
      {"variable not selected",
       {{"OptDebugData", {{"scope", "Global"}, {"name", "_"}}}},
       R"({"id":"X"})",
       "Core.Programming.Debug.OnMessage|Variable is not selected. You have to select a variable"},
      {"missing variable",
       {{"OptDebugData", {{"scope", "Global"}, {"name", "nope"}}}},
       R"({"id":"X"})",
       "Core.ErrVariable|Variable (nope) does not exist"},
      {"failure dropped",
       {{"ContinueOnError", true}, {"OptDebugData", {{"scope", "Global"}, {"name", "nope"}}}},
       R"({"id":"X"})",
       "pass on"},
      {"not JSON", {}, "nope", "Core.Programming.Debug.OnMessage|Message parse error"},
      {"not JSON, continue on error",
       {{"ContinueOnError", true}},
       "[]",
       "Core.Programming.Debug.OnMessage|Message parse error"},
      {"inactive", {{"OptActive", false}}, R"({"id":"X"})", "pass on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // The recorder is shared by all rows, so events of the previous row are dropped before the
    // count is checked.
    pusher_->Clear();
    DebugNode node = MakeDebug(c.config);
    auto out = node.OnMessage({}, c.msg);
    std::string want(c.want);
    // Both a dropped failure and an inactive node end here: success, no output of the node's own,
    // and no event.
    if (want == "pass on") {
      ASSERT_TRUE(out) << out.error().Message;
      EXPECT_TRUE(out->is_none());
      EXPECT_TRUE(DebugEvents().empty());
      continue;
    }
    // The text before the first '|' is the error code and the rest is the message:
    // "Core.ErrVariable|Variable (nope) does not exist" splits at position 16.
    if (auto bar = want.find('|'); bar != std::string::npos) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().Code, want.substr(0, bar));
      EXPECT_EQ(out.error().Message, want.substr(bar + 1));
      EXPECT_TRUE(DebugEvents().empty());
      continue;
    }
    // A failed ASSERT leaves the whole test, so the rows after it do not run; it also guards the
    // access to the output below.
    ASSERT_TRUE(out) << out.error().Message;
    EXPECT_EQ(std::get<std::string>(out->value), want);
    auto events = DebugEvents();
    // Exactly one event is expected, and its payload is the same text that the node sends on.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["payload"], want);
    EXPECT_EQ(events[0]["nodeid"], "dbg1");
    // The event's ID is compared with the one in the shown data, so a numeric 7 is expected as the
    // text "7" in both, and a missing ID as "".
    EXPECT_EQ(events[0]["messageId"], nlohmann::json::parse(want)["id"]);
  }
}

// The failure arises when the shown value is written as JSON, which comes before the event is
// pushed, so nothing is reported.
TEST_F(DebugNodeTest, NonFiniteNumberFailsWithoutEvent) {
  runtime::AddGlobalVariable("ratio", "Double", 1.0);
  // The variable is created with a finite value, and infinity is then stored through the variable
  // itself.
  ASSERT_TRUE(
      runtime::GetVariable("Global", "ratio")->SetFloatValue(std::numeric_limits<double>::infinity()));
  DebugNode node = MakeDebug({{"OptDebugData", {{"scope", "Global"}, {"name", "ratio"}}}});
  auto out = node.OnMessage({}, R"({"id":"X"})");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Code, "Core.ErrInternal");
  EXPECT_EQ(out.error().Message, "json: unsupported value: +Inf");
  EXPECT_TRUE(DebugEvents().empty());

  // With ContinueOnError the same failure is dropped and the message passes on.
  DebugNode tolerant =
      MakeDebug({{"ContinueOnError", true}, {"OptDebugData", {{"scope", "Global"}, {"name", "ratio"}}}});
  auto passed = tolerant.OnMessage({}, R"({"id":"X"})");
  ASSERT_TRUE(passed);
  EXPECT_TRUE(passed->is_none());
}

TEST_F(DebugNodeTest, SystemConsoleGetsIndentedJsonAndALineEnd) {
  // The capture must exist before the node runs, or the printed text would be missed.
  LogCapture capture;
  DebugNode node = MakeDebug({{"OptSysConsole", true}});
  // The input covers nesting, a comma inside a string, and an empty object and array, which stay
  // on one line. "id" comes first in the input but last in the print, because the decoded message
  // is written with sorted keys.
  ASSERT_TRUE(node.OnMessage({}, R"({"id":"X","a":{"b":[1,"x,y"],"c":{},"d":[]}})"));
  EXPECT_EQ(capture.Plain(),
            "{\n"
            "    \"a\": {\n"
            "        \"b\": [\n"
            "            1,\n"
            "            \"x,y\"\n"
            "        ],\n"
            "        \"c\": {},\n"
            "        \"d\": []\n"
            "    },\n"
            "    \"id\": \"X\"\n"
            "}\n");
  // Without OptSysConsole nothing is printed; a second capture keeps this check apart from the
  // text above.
  DebugNode quiet = MakeDebug({});
  LogCapture none;
  ASSERT_TRUE(quiet.OnMessage({}, R"({"id":"X"})"));
  EXPECT_EQ(none.Plain(), "");
}

// No fixture is needed, since creation fails before any message, event or variable is involved.
TEST(DebugFactoryTest, RefusesAConfigurationThatDoesNotDecode) {
  runtime::WorkerFactory<DebugNode> factory;
  // Each configuration gives one field the wrong JSON type: a string for a boolean, a string for a
  // variable reference, a number for a name. The text "true" is not converted to a boolean.
  for (std::string_view config : {R"({"OptActive":"true"})", R"({"OptDebugData":"a"})", R"({"name":1})"}) {
    SCOPED_TRACE(std::string(config));
    auto r = factory.OnCreate({}, config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, "Core.Programming.Debug.ErrOnCreate");
    EXPECT_EQ(r.error().Message, "Config parse error");
  }
}

}  // namespace
}  // namespace kv::nodes::programming

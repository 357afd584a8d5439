// The catch node over a real bus (nats-server) and the test cloud: what it sends when a watched node fails,
// which nodes it watches (listed ones, or all of its scope, itself included), that it takes the error away
// from the "terminate" report, and its refusals.
#include "nodes/trigger/catch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flow/service.h"
#include "flow/test_cloud.h"
#include "runtime/compress.h"
#include "runtime/events.h"
#include "runtime/handler.h"
#include "runtime/runstate.h"
#include "runtime/testing/test_nodes.h"

namespace kv::nodes::trigger {
namespace {

using nlohmann::json;
using runtime::testing::RecordingPusher;
using runtime::testing::Tap;

// Exercises the catch node at two levels: CatchTest runs whole flows over the bus, while the two
// plain tests call OnMessage and the worker factory directly. In a flow test, Run serves a flow
// document and starts it, a message is sent to a node that fails on it, a CatchTarget collects
// what the catch node passes on, and the recording pusher shows whether the failure was reported
// as "terminate". The bus and cloud environments belong to the whole test program, so each flow
// test uses node ids of its own. A target has to exist before the message that should reach it is
// sent.
[[maybe_unused]] ::testing::Environment* const catch_bus =
    ::testing::AddGlobalTestEnvironment(new runtime::testing::BusEnvironment);
[[maybe_unused]] ::testing::Environment* const catch_cloud =
    ::testing::AddGlobalTestEnvironment(new kv::flow::testing::CloudEnvironment);

// Both the CatchTest suite setup and the factory test call this, so either can run alone under a
// test filter; call_once keeps the second call from registering the types again.
void RegisterCatchTypesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    runtime::RegisterNode("catch", runtime::MakeFactory<CatchNode>());
    runtime::testing::RegisterTestNodes();
  });
}

// The members of extra are merged last, so they add to the ones set here or replace them: "scope"
// puts the node in a subflow and "OptNodes" carries the catch settings. The name is made from the
// id ("all-f" gives "all-f-name"), and both WaitFailed and the expected error source depend on
// that form.
json FlowNodeConfig(std::string id, std::string type, json wires, json extra = json::object()) {
  json n = {{"id", id}, {"name", id + "-name"}, {"type", std::move(type)}, {"wires", std::move(wires)}};
  n.update(extra);
  return n;
}

// Messages arriving at "<guid>.OnMessage", decompressed and parsed.
class CatchTarget {
 public:
  explicit CatchTarget(const std::string& guid) : tap_(guid + ".OnMessage") {}
  bool WaitFor(std::size_t n) { return tap_.WaitFor(n, std::chrono::seconds(10)); }
  std::size_t Count() { return tap_.Data().size(); }
  std::vector<json> Messages() {
    std::vector<json> out;
    for (const auto& d : tap_.Data()) {
      auto plain = runtime::Decompress(d);
      // Parsing is told not to throw. Text that is not JSON becomes a discarded value and data
      // that does not decompress becomes null, so a bad message still counts as one entry instead
      // of vanishing from the list.
      out.push_back(plain ? json::parse(*plain, nullptr, false) : json());
    }
    return out;
  }

 private:
  Tap tap_;
};

bool IsTerminate(const json& e, const std::string& nodeid) {
  return e.value("type", "") == "event" && e.value("nodeid", "") == nodeid &&
         e.value("payload", "") == "terminate";
}

class CatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterCatchTypesOnce(); }
  void SetUp() override {
    // Each test starts without the files an earlier one left under the cache root.
    std::filesystem::remove_all(kv::flow::testing::CacheRoot());
    pusher_ = std::make_shared<RecordingPusher>();
    runtime::SetEventPusher(pusher_);
  }
  void TearDown() override {
    (void)kv::flow::Service().StopFlow({});
    runtime::SetEventPusher(nullptr);
    kv::flow::testing::CloudEnvironment::ClearServed();
  }
  // The document is served under the flow's id before RunFlow asks for that id. A failed ASSERT
  // here leaves only this helper, not the calling test, which then goes on to its own checks.
  void Run(const std::string& flow_id, const json& nodes) {
    kv::flow::testing::CloudEnvironment::Serve("flows/" + flow_id + "/main.flow",
                                               json{{"nodes", nodes}}.dump());
    auto r = kv::flow::Service().RunFlow({}, {{"userID", "u1"}, {"workspaceID", "w1"}, {"flowID", flow_id}});
    ASSERT_TRUE(r.has_value()) << r.error().text;
  }
  static void Send(const std::string& guid, const json& msg) { ASSERT_TRUE(runtime::EmitInput(guid, msg)); }
  // Looks at the events recorded so far and does not wait. A test that expects false must
  // therefore first wait for a sign that the failure has been dealt with, or the check would pass
  // merely for being early.
  bool Terminated(const std::string& nodeid) {
    for (const auto& e : pusher_->Events())
      if (IsTerminate(e, nodeid)) return true;
    return false;
  }
  // Waits until the failed node's handler has finished with its failure: after its "on message failed"
  // line it reports nothing more for that message.
  static void WaitFailed(runtime::testing::LogCapture& log, const std::string& id) {
    // The line is built from the name FlowNodeConfig gives the node and from "boom", the error
    // message of the "test-fail" type.
    ASSERT_TRUE(log.WaitFor(id + "-name on message failed: boom", std::chrono::seconds(10)));
  }

  std::shared_ptr<RecordingPusher> pusher_;
};

// The three nodes tell the cases apart: "all-f" shares the empty scope with the catch node,
// "all-c" is the catch node itself, and "all-sub" lies in another scope and must stay out of the
// caught set.
TEST_F(CatchTest, CatchesEveryNodeOfTheMainFlowAndTakesTheErrorAway) {
  runtime::testing::LogCapture log;
  // Created before the flow runs, because the bus does not hold messages back for a subscriber
  // that comes later.
  CatchTarget caught("all-out");
  Run("catch-all", {FlowNodeConfig("all-f", "test-fail", json::array()),
                    FlowNodeConfig("all-c", "catch", {{"all-out"}}, {{"OptNodes", {{"all", true}}}}),
                    FlowNodeConfig("all-sub", "test-fail", json::array(), {{"scope", "elsewhere"}})});
  EXPECT_TRUE(kv::flow::Service().IsCatching("all-f"));
  EXPECT_TRUE(kv::flow::Service().IsCatching("all-c"));
  EXPECT_FALSE(kv::flow::Service().IsCatching("all-sub"))
      << "a node of a subflow is not in the main flow's scope";

  Send("all-f", {{"id", "m1"}, {"v", 2}});
  ASSERT_TRUE(caught.WaitFor(1));
  // The input's own members stay at the top level and "error" is added beside them. Its source
  // names the node that failed, not the catch node that passed the message on.
  EXPECT_EQ(caught.Messages()[0], (json{{"id", "m1"},
                                        {"v", 2},
                                        {"error",
                                         {{"type", "Test.Fail.ErrBoom"},
                                          {"message", "boom"},
                                          {"source", {{"id", "all-f"}, {"name", "all-f-name"}}}}}}));
  WaitFailed(log, "all-f");
  // The handler would have reported "terminate" before it published the error the catch node received.
  EXPECT_FALSE(Terminated("all-f"));
}

TEST_F(CatchTest, CatchesOnlyTheListedNodes) {
  runtime::testing::LogCapture log;
  CatchTarget caught("list-out");
  Run("catch-list", {FlowNodeConfig("list-f1", "test-fail", json::array()),
                     FlowNodeConfig("list-f2", "test-fail", json::array()),
                     FlowNodeConfig("list-c", "catch", {{"list-out"}},
                                    {{"OptNodes", {{"ids", {"list-f1"}}, {"all", false}}}})});
  // Without "all", only listed ids are entered, so the catch node does not watch itself here,
  // unlike in the test above.
  EXPECT_FALSE(kv::flow::Service().IsCatching("list-c"));
  // The unlisted node fails first and its "terminate" event is awaited before "list-f1" gets its
  // message. Both failures have thus been raised by the time the count of one is checked.
  Send("list-f2", {{"id", "other"}});
  ASSERT_TRUE(
      pusher_->WaitFor([](const json& e) { return IsTerminate(e, "list-f2"); }, std::chrono::seconds(10)));
  Send("list-f1", {{"id", "mine"}});
  ASSERT_TRUE(caught.WaitFor(1));
  WaitFailed(log, "list-f1");
  EXPECT_FALSE(Terminated("list-f1"));
  auto got = caught.Messages();
  ASSERT_EQ(got.size(), 1u) << "the other node's failure took the default way";
  EXPECT_EQ(got[0]["id"], "mine");
}

// The reverse of the main-flow case: the catch node has the scope "sfx", so "all" covers
// "scope-in" but not "scope-main", whose failure must still be reported as "terminate".
TEST_F(CatchTest, ACatchNodeInASubflowScopeWatchesOnlyThatScope) {
  runtime::testing::LogCapture log;
  CatchTarget caught("scope-out");
  Run("catch-scope", {FlowNodeConfig("scope-main", "test-fail", json::array()),
                      FlowNodeConfig("scope-in", "test-fail", json::array(), {{"scope", "sfx"}}),
                      FlowNodeConfig("scope-c", "catch", {{"scope-out"}},
                                     {{"scope", "sfx"}, {"OptNodes", {{"all", true}}}})});
  Send("scope-main", {{"id", "main"}});
  ASSERT_TRUE(
      pusher_->WaitFor([](const json& e) { return IsTerminate(e, "scope-main"); }, std::chrono::seconds(10)));
  Send("scope-in", {{"id", "in"}});
  ASSERT_TRUE(caught.WaitFor(1));
  // Only the message with id "in" may be here; a second entry would mean that the failure of
  // "scope-main" was caught as well.
  auto got = caught.Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["id"], "in");
}

TEST_F(CatchTest, ACatchNodeAmongItsWatchedNodesReceivesItsOwnFailures) {
  runtime::testing::LogCapture log;
  CatchTarget caught("self-out");
  // The array is spelled out because braces around a single json value may be taken as a copy of
  // that value instead of an array holding it.
  Run("catch-self", json::array({FlowNodeConfig("self-c", "catch", {{"self-out"}},
                                                {{"OptNodes", {{"ids", {"self-c"}}}}})}));
  // A message that is no JSON object fails the catch node itself; its error comes back to it.
  ASSERT_TRUE(runtime::EmitInput("self-c", std::string("[1,2]")));
  // The wait ends only if the node's error goes round once: OnMessage fails on the array, the
  // error arrives through the node's own subscription, and this second message decodes and is sent
  // on.
  ASSERT_TRUE(caught.WaitFor(1));
  auto got = caught.Messages()[0];
  EXPECT_EQ(got["error"]["type"], "Core.Triggers.Catch.ErrOnMessage");
  EXPECT_EQ(got["error"]["source"]["id"], "self-c");
  EXPECT_FALSE(Terminated("self-c"));
}

// Calls OnMessage without a bus or a flow. The cases fix the form of the output text: members
// sorted by key, angle brackets escaped, 1.50 written as 1.5, and null when there is no "payload".
// An array or broken text is refused with the same error.
TEST(CatchNodeTest, SendsThePayloadOfTheErrorData) {
  struct Case {
    std::string_view msg, want;  // want: output text or "code|message"
  } cases[] = {
      {R"({"payload":{"b":1,"a":"<x>","error":{"type":"T"}}})",
       R"({"a":"\u003cx\u003e","b":1,"error":{"type":"T"}})"},
      {R"({"other":1})", "null"},
      {R"({"payload":[1.50]})", "[1.5]"},
      {"[1]", "Core.Triggers.Catch.ErrOnMessage|Message parse error"},
      {"not json", "Core.Triggers.Catch.ErrOnMessage|Message parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.msg));
    // ContinueOnError does not drop a message that does not decode.
    CatchNode node(CatchConfig{{"c", "c", 0, 0, true, ""}, {}});
    auto r = node.OnMessage({}, c.msg);
    // A bar in the wanted text marks an expected error, which works because no expected output
    // contains one.
    if (std::string_view(c.want).find('|') != std::string_view::npos) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Code + "|" + r.error().Message, c.want);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<std::string>(r->value), c.want);
  }
}

// Goes through the worker factory, so config errors and subscription errors both come back from
// OnCreate. Each case also lists which ids must and must not be in the caught set afterwards,
// since a failure partway keeps what was done before it.
TEST(CatchFactoryTest, StopsAtTheFirstIdThatCannotBeSubscribed) {
  RegisterCatchTypesOnce();
  struct Case {
    std::string name;
    std::string config;
    std::string code, message;
    std::vector<std::string> entered, not_entered;
  } cases[] = {
      {"bad config",
       R"({"guid":"cf1","OptNodes":{"ids":"x"}})",
       "Core.Triggers.Catch.ErrOnCreate",
       "Config parse error",
       {},
       {"x"}},
      {"bad all",
       R"({"guid":"cf2","OptNodes":{"all":1}})",
       "Core.Triggers.Catch.ErrOnCreate",
       "Config parse error",
       {},
       {}},
      {"empty id",
       R"({"guid":"cf3","OptNodes":{"ids":["cf-ok","","cf-later"]}})",
       "Core.Triggers.Catch.ErrSubscribe",
       "nats: invalid subject",
       {"cf-ok"},
       {"", "cf-later"}},
      // Would subscribe "Error.*", every node's errors.
      {"wildcard id",
       R"({"guid":"cf4","OptNodes":{"ids":["*"]}})",
       "Core.Triggers.Catch.ErrSubscribe",
       "nats: invalid subject",
       {},
       {"*"}},
  };
  runtime::WorkerFactory<CatchNode> factory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = factory.OnCreate({}, c.config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, c.code);
    EXPECT_EQ(r.error().Message, c.message);
    // In the "empty id" case "cf-ok" precedes the bad id and stays entered, while "cf-later"
    // follows it and is never reached.
    for (const auto& id : c.entered) EXPECT_TRUE(kv::flow::Service().IsCatching(id)) << id;
    for (const auto& id : c.not_entered) EXPECT_FALSE(kv::flow::Service().IsCatching(id)) << id;
  }
  // These two configs parse, so their nodes were created before Started failed, and they are
  // closed by message under their guid. The two "Config parse error" cases have no node to close.
  for (const char* guid : {"cf3", "cf4"}) (void)messaging::Send(std::string(guid) + ".OnClose", "");
}

}  // namespace
}  // namespace kv::nodes::trigger

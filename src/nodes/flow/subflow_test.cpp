// Subflows over a real bus: a message called into a subflow and returned through its end nodes, the ports
// the end nodes feed, a missing subflow file, and how errors inside a subflow are caught inside it, caught
// outside it, or climb through nested subflow nodes to a "terminate" event.
#include "nodes/flow/subflow.h"

#include <gtest/gtest.h>

#include "nodes/flow/begin_end.h"
#include "nodes/flow/test_run.h"

namespace kv::nodes::flow {
namespace {

using nlohmann::json;
using testing::CountOf;
using testing::FlowEvents;
using testing::FlowRunTest;
using testing::SubflowLink;
using testing::Target;

json Node(std::string id, std::string type, json wires, json extra = json::object()) {
  json n = {{"id", std::move(id)}, {"type", std::move(type)}, {"wires", std::move(wires)}};
  n["name"] = n["id"];
  n.update(extra);
  return n;
}

// A subflow node in the main flow whose ports 0 and 1 lead to "<p>-out0" and "<p>-out1".
json SubflowNode(const std::string& flow, const std::string& id, const std::string& p) {
  return Node(id, "flow-subflow", {{p + "-out0"}, {p + "-out1"}}, {{"subflow", SubflowLink(flow, id)}});
}

using SubflowTest = FlowRunTest;

TEST_F(SubflowTest, CallsTheSubflowAndReturnsThroughItsEndNodeOncePerMessage) {
  const std::string f = "sf-call";
  Target out0("call-out0"), out1("call-out1");
  Run(f, json::array({SubflowNode(f, "call", "call")}),
      {{"call",
        {Node("call-b", "Core.Flow.Begin", {{"call-m"}}),
         Node("call-m", "test-mark", {{"call-e"}}, {{"Mark", "inside"}}),
         Node("call-e", "Core.Flow.End", json::array(), {{"sfPort", 0}})}}});
  EXPECT_EQ(runtime::GetNodeType("call-b"), "Core.Flow.Begin");

  Send("call", {{"id", "m1"}, {"n", 1}});
  ASSERT_TRUE(out0.WaitFor(1));
  EXPECT_EQ(out0.Messages()[0], (json{{"id", "m1"}, {"n", 1}, {"inside", true}}));
  // The subflow node shows as receiving (its own handler and its begin node) and as sending (the end node).
  ASSERT_TRUE(testing::WaitEvent(*pusher_, "call-e", "send"));
  auto events = FlowEvents(*pusher_, "call");
  EXPECT_EQ(CountOf(events, "receive"), 2u);
  EXPECT_GE(CountOf(events, "send"), 1u);

  // Connected once: the subflow node forwards nothing itself and the end node got exactly one new port.
  EXPECT_EQ(runtime::GetWires("call"), runtime::Wires{});
  EXPECT_EQ(runtime::GetWires("call-e"), (runtime::Wires{{"call-out0"}}));

  Send("call", {{"id", "m2"}});
  ASSERT_TRUE(out0.WaitFor(2));
  testing::Drain();
  testing::Settle();
  EXPECT_EQ(out0.Count(), 2u) << "each message comes out once";
  EXPECT_EQ(out1.Count(), 0u);
  EXPECT_EQ(out0.Messages()[1], (json{{"id", "m2"}, {"inside", true}}));
  EXPECT_EQ(runtime::GetWires("call-e"), (runtime::Wires{{"call-out0"}}));
}

TEST_F(SubflowTest, EndNodesFeedTheSubflowPortTheyName) {
  struct Case {
    std::string name;
    json sfPort;  // the end node's "sfPort" (null: missing)
    int want;     // the port whose target receives the message; -1: none
  } cases[] = {
      {"p0", 0, 0}, {"p1", 1, 1}, {"pmissing", nullptr, 0}, {"pneg", -1, -1}, {"pbeyond", 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = "sf-port-" + c.name, sf = "sp" + c.name;
    Target out0(sf + "-out0"), out1(sf + "-out1");
    json end = Node(sf + "-e", "Core.Flow.End", json::array());
    if (!c.sfPort.is_null()) end["sfPort"] = c.sfPort;
    Run(f, json::array({SubflowNode(f, sf, sf)}),
        {{sf, {Node(sf + "-b", "Core.Flow.Begin", {{sf + "-e"}}), end}}});
    Send(sf, {{"id", c.name}});
    // The end node's own "send" comes after everything it sent.
    ASSERT_TRUE(testing::WaitEvent(*pusher_, sf + "-e", "send"));
    if (c.want == 0) {
      ASSERT_TRUE(out0.WaitFor(1));
    }
    if (c.want == 1) {
      ASSERT_TRUE(out1.WaitFor(1));
    }
    testing::Drain();
    EXPECT_EQ(out0.Count(), c.want == 0 ? 1u : 0u);
    EXPECT_EQ(out1.Count(), c.want == 1 ? 1u : 0u);
    (void)kv::flow::Service().StopFlow({});
  }
}

// Flow files write an end node without targets as "wires": [[]], and an end node may also lead on inside
// its subflow: either way what reaches it leaves by the subflow node's port, and its own wires are followed.
TEST_F(SubflowTest, EndNodesWithPortsOfTheirOwnStillLeaveThroughTheSubflowNode) {
  struct Case {
    std::string name;
    bool inner;  // the end node's port 0 leads to a node inside the subflow; otherwise it is empty
    int port;    // its "sfPort"
  } cases[] = {{"empty", false, 0}, {"emptyp1", false, 1}, {"inner", true, 0}, {"innerp1", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = "sf-own-" + c.name, sf = "so" + c.name;
    const bool inner = c.inner;
    json wires = inner ? json::array({json::array({sf + "-in"})}) : json::array({json::array()});
    Target out0(sf + "-out0"), out1(sf + "-out1"), in(sf + "-in"), after(sf + "-after");
    Run(f, json::array({SubflowNode(f, sf, sf)}),
        {{sf,
          {Node(sf + "-b", "Core.Flow.Begin", {{sf + "-e"}}),
           Node(sf + "-e", "Core.Flow.End", wires, {{"sfPort", c.port}}),
           Node(sf + "-in", "test-mark", {{sf + "-after"}}, {{"Mark", "inner"}})}}});
    Send(sf, {{"id", c.name}});
    Target& out = c.port == 0 ? out0 : out1;
    ASSERT_TRUE(out.WaitFor(1));
    EXPECT_EQ(out.Messages()[0], (json{{"id", c.name}}));
    if (inner) {
      ASSERT_TRUE(after.WaitFor(1)) << "the end node's wire inside the subflow is followed";
      EXPECT_EQ(after.Messages()[0], (json{{"id", c.name}, {"inner", true}}));
    }
    ASSERT_TRUE(testing::WaitEvent(*pusher_, sf + "-e", "send"));
    testing::Drain();
    testing::Settle();
    EXPECT_EQ(out0.Count() + out1.Count(), 1u) << "once, by the port the end node feeds";
    EXPECT_EQ(in.Count(), inner ? 1u : 0u);
    (void)kv::flow::Service().StopFlow({});
  }
}

TEST_F(SubflowTest, AMissingSubflowFileFailsTheMessage) {
  struct Case {
    std::string name;
    bool continue_on_error;
  } cases[] = {{"stops", false}, {"goes-on", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::testing::LogCapture log;
    const std::string f = "sf-missing-" + c.name, sf = "miss-" + c.name;
    Target out(sf + "-out0");
    // The link names another file than flows/<flow id>/subflows/<node id>.flow: the merge stores the
    // subflow there, so the subflow node does not find its own.
    json node = SubflowNode(f, sf, sf);
    node["subflow"] = SubflowLink(f, "elsewhere");
    node["ContinueOnError"] = c.continue_on_error;
    Run(f, json::array({node}),
        {{"elsewhere", json::array({Node("else-b", "Core.Flow.Begin", json::array())})}});
    Send(sf, {{"id", "x"}});
    if (c.continue_on_error) {
      ASSERT_TRUE(out.WaitFor(1)) << "the input passes on along the subflow node's own wires";
      EXPECT_EQ(out.Messages()[0], (json{{"id", "x"}}));
      continue;
    }
    ASSERT_TRUE(log.WaitFor(sf + " on message failed: Reading subflow error", std::chrono::seconds(10)));
    auto t = testing::Terminate(*pusher_, sf);
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)["type"], "Core.Flow.SubFlow.ErrOnReadFlow");
    testing::Drain();
    testing::Settle();
    // One error, one report: the subflow node's own error handler does not report it again.
    auto events = FlowEvents(*pusher_, sf);
    EXPECT_EQ(CountOf(events, "terminate"), 1u);
    EXPECT_EQ(CountOf(events, "error"), 1u);
    EXPECT_EQ(out.Count(), 0u);
    (void)kv::flow::Service().StopFlow({});
  }
}

TEST_F(SubflowTest, ANestedSubflowNodesOwnFailureReachesTheOuterOneOnce) {
  const std::string f = "sf-nested-miss";
  runtime::testing::Tap outer_errors("Error.nm1");
  Run(f, json::array({SubflowNode(f, "nm1", "nm1")}),
      {{"nm1",
        {Node("nm1-b", "Core.Flow.Begin", {{"nm2"}}),
         Node("nm2", "flow-subflow", {{"nm1-e"}}, {{"subflow", SubflowLink(f, "nm-elsewhere")}}),
         Node("nm1-e", "Core.Flow.End", json::array())}},
       {"nm-elsewhere", json::array({Node("nme-b", "Core.Flow.Begin", json::array())})}});
  Send("nm1", {{"id", "m"}});
  ASSERT_TRUE(testing::WaitTerminate(*pusher_, "nm1"));
  EXPECT_EQ((*testing::Terminate(*pusher_, "nm1"))["source"]["id"], "nm2");
  testing::Drain();
  testing::Settle();
  EXPECT_EQ(outer_errors.Data().size(), 1u);
  EXPECT_EQ(CountOf(FlowEvents(*pusher_, "nm1"), "terminate"), 1u);
  EXPECT_FALSE(testing::Terminate(*pusher_, "nm2"));
}

// main: subflow node "<p>" (ports 0 -> "<p>-out0"), optionally a catch node covering it;
// subflow: begin -> "<p>-f" (fails), optionally a catch node inside watching all of the subflow.
struct ErrorFlow {
  std::string flow, sf;
  json main, sub;
};

ErrorFlow MakeErrorFlow(const std::string& p, bool catch_outside, bool catch_inside) {
  ErrorFlow e{"sf-err-" + p, p, json::array(), json::array()};
  e.main.push_back(SubflowNode(e.flow, p, p));
  if (catch_outside)
    e.main.push_back(Node(p + "-co", "catch", {{p + "-caught-out"}}, {{"OptNodes", {{"ids", {p}}}}}));
  e.sub.push_back(Node(p + "-b", "Core.Flow.Begin", {{p + "-f"}}));
  e.sub.push_back(Node(p + "-f", "test-fail", json::array()));
  if (catch_inside)
    e.sub.push_back(Node(p + "-ci", "catch", {{p + "-caught-in"}}, {{"OptNodes", {{"all", true}}}}));
  return e;
}

TEST_F(SubflowTest, AnUncaughtErrorInsideASubflowTerminatesThroughTheSubflowNode) {
  auto e = MakeErrorFlow("unc", false, false);
  runtime::testing::Tap up("Error.unc");
  Run(e.flow, e.main, {{e.sf, e.sub}});
  Send("unc", {{"id", "m"}, {"v", 7}});
  ASSERT_TRUE(testing::WaitTerminate(*pusher_, "unc"));
  auto t = testing::Terminate(*pusher_, "unc");
  EXPECT_EQ(*t, (json{{"message", "boom"},
                      {"source", {{"id", "unc-f"}, {"name", "unc-f"}}},
                      {"type", "Test.Fail.ErrBoom"}}));
  // The failing node itself lies in a subflow: its error went up, not to a "terminate" of its own.
  EXPECT_FALSE(testing::Terminate(*pusher_, "unc-f"));
  ASSERT_TRUE(up.WaitFor(1));
  auto data = runtime::Decompress(up.Data()[0]);
  ASSERT_TRUE(data);
  EXPECT_EQ(json::parse(*data)["payload"]["v"], 7);
}

TEST_F(SubflowTest, ACatchNodeOutsideCoversTheSubflowNode) {
  auto e = MakeErrorFlow("cov", true, false);
  Target caught("cov-caught-out");
  Run(e.flow, e.main, {{e.sf, e.sub}});
  EXPECT_TRUE(kv::flow::Service().IsCatching("cov"));
  Send("cov", {{"id", "m"}, {"v", 1}});
  ASSERT_TRUE(caught.WaitFor(1));
  auto got = caught.Messages()[0];
  EXPECT_EQ(got["v"], 1);
  EXPECT_EQ(got["error"]["source"]["id"], "cov-f");
  EXPECT_EQ(got["error"]["type"], "Test.Fail.ErrBoom");
  testing::Drain();
  testing::Settle();
  EXPECT_FALSE(testing::Terminate(*pusher_, "cov")) << "the catch node handles it instead";
  EXPECT_EQ(caught.Count(), 1u);
}

TEST_F(SubflowTest, ACatchNodeInsideTheSubflowKeepsTheErrorInside) {
  auto e = MakeErrorFlow("ins", true, true);
  Target inside("ins-caught-in"), outside("ins-caught-out");
  runtime::testing::Tap up("Error.ins");
  Run(e.flow, e.main, {{e.sf, e.sub}});
  // The catch node inside watches the subflow's nodes only, itself among them.
  EXPECT_TRUE(kv::flow::Service().IsCatching("ins-f"));
  EXPECT_TRUE(kv::flow::Service().IsCatching("ins-ci"));
  EXPECT_FALSE(kv::flow::Service().IsCatching("ins-co"));
  Send("ins", {{"id", "m"}});
  ASSERT_TRUE(inside.WaitFor(1));
  EXPECT_EQ(inside.Messages()[0]["error"]["message"], "boom");
  testing::Drain();
  testing::Settle();
  EXPECT_EQ(up.Data().size(), 0u) << "nothing climbs to the subflow node";
  EXPECT_EQ(outside.Count(), 0u);
  EXPECT_FALSE(testing::Terminate(*pusher_, "ins"));
}

TEST_F(SubflowTest, AnErrorInANestedSubflowClimbsToTheOuterSubflowNode) {
  const std::string f = "sf-nested";
  runtime::testing::Tap outer_errors("Error.nest1");
  Run(f, json::array({SubflowNode(f, "nest1", "nest1")}),
      {{"nest1",
        {Node("nest1-b", "Core.Flow.Begin", {{"nest2"}}),
         Node("nest2", "flow-subflow", {{"nest1-e"}}, {{"subflow", SubflowLink(f, "nest2")}}),
         Node("nest1-e", "Core.Flow.End", json::array())}},
       {"nest2",
        {Node("nest2-b", "Core.Flow.Begin", {{"nest2-f"}}), Node("nest2-f", "test-fail", json::array())}}});
  Send("nest1", {{"id", "deep"}});
  ASSERT_TRUE(testing::WaitTerminate(*pusher_, "nest1"));
  EXPECT_EQ((*testing::Terminate(*pusher_, "nest1"))["source"]["id"], "nest2-f");
  EXPECT_FALSE(testing::Terminate(*pusher_, "nest2"));
  EXPECT_FALSE(testing::Terminate(*pusher_, "nest2-f"));
  // The inner subflow node reported the error under the outer one as it passed it on.
  EXPECT_TRUE(testing::WaitEvent(*pusher_, "nest1", "error"));
  ASSERT_TRUE(outer_errors.WaitFor(1));
  auto data = runtime::Decompress(outer_errors.Data()[0]);
  ASSERT_TRUE(data);
  EXPECT_EQ(json::parse(*data)["payload"]["id"], "deep");
}

TEST(SubflowFactoryTest, RefusesBadConfigurationsAndIds) {
  testing::RegisterOnce();
  struct Case {
    std::string_view config, code, message;
  } cases[] = {
      {R"({"guid":"sfbad1","DelayBefore":"x"})", "Core.Flow.SubFlow.ErrOnCreate", "Config parse error"},
      {R"([1])", "Core.Flow.SubFlow.ErrOnCreate", "Config parse error"},
      // Would subscribe "Error.*", every node's errors.
      {R"({"guid":"*"})", "Core.Flow.Subflow.ErrSubscribe", "nats: invalid subject"},
      {R"({"guid":""})", "Core.Flow.Subflow.ErrSubscribe", "nats: invalid subject"},
  };
  runtime::WorkerFactory<SubFlowNode> factory;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config));
    auto r = factory.OnCreate({}, c.config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, c.code);
    EXPECT_EQ(r.error().Message, c.message);
  }
  runtime::WorkerFactory<BeginNode> begin;
  EXPECT_EQ(begin.OnCreate({}, R"({"guid":"b","scope":5})").error().Code, "Core.Flow.Begin.ErrOnCreate");
  runtime::WorkerFactory<EndNode> end;
  EXPECT_EQ(end.OnCreate({}, R"({"guid":"e","scope":[]})").error().Code, "Core.Flow.End.ErrOnCreate");
}

TEST(BeginEndNodeTest, PassTheMessageOnAndRefuseWhatDoesNotDecode) {
  struct Case {
    std::string_view name, msg, want;  // want: output text or "code|message"
    bool continue_on_error;
  } cases[] = {
      {"begin", R"({"b":1,"a":"<"})", R"({"a":"\u003c","b":1})", false},
      {"begin", "[1]", "Core.Flow.Begin.ErrOnMessage|Message parse error", true},
      {"end", "nope", "Core.Flow.End.ErrOnMessage|Message parse error", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::string(c.msg));
    runtime::CommonProperties common{"n", "n", 0, 0, c.continue_on_error, ""};
    std::unique_ptr<runtime::Node> node;
    if (c.name == "begin") {
      node = std::make_unique<BeginNode>(BeginConfig{common, ""});
    } else {
      node = std::make_unique<EndNode>(EndConfig{common, ""});
    }
    auto r = node->OnMessage({}, c.msg);
    if (std::string_view(c.want).find('|') != std::string_view::npos) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Code + "|" + r.error().Message, c.want);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<std::string>(r->value), c.want);
  }
}

}  // namespace
}  // namespace kv::nodes::flow

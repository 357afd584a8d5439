// Go-to and label nodes over a real bus: a jump to several labels, a go-to naming no existing label, a
// label no go-to names, and the label table over a run.
#include "nodes/flow/goto.h"

#include <gtest/gtest.h>

#include "nodes/flow/labels.h"
#include "nodes/flow/test_run.h"

namespace kv::nodes::flow {
namespace {

using nlohmann::json;
using testing::CountOf;
using testing::FlowEvents;
using testing::Target;

json GotoFlowNode(std::string id, std::string type, json wires, json extra = json::object()) {
  json n = {{"id", id}, {"name", id}, {"type", std::move(type)}, {"wires", std::move(wires)}};
  n.update(extra);
  return n;
}

class GotoTest : public testing::FlowRunTest {
 protected:
  void SetUp() override {
    FlowRunTest::SetUp();
    ClearLabels();
  }
  void TearDown() override {
    FlowRunTest::TearDown();
    ClearLabels();
  }
};

TEST_F(GotoTest, AGoToContinuesAtEveryLabelItNames) {
  Target own("jump-own"), a("jump-a"), b("jump-b"), lonely("jump-lonely");
  // The labels come first in the file; the service creates them after the go-to all the same.
  Run("goto-jump", {GotoFlowNode("jl1", "Core.Flow.Label", {{"jump-a"}}),
                    GotoFlowNode("jl2", "Core.Flow.Label", {{"jump-b"}}),
                    GotoFlowNode("jl3", "Core.Flow.Label", {{"jump-lonely"}}),
                    GotoFlowNode("jg", "Core.Flow.GoTo", {{"jump-own"}},
                                 {{"OptNodes", {{"IDS", {"jl1", "jl2", "nolabel"}}}}})});
  EXPECT_EQ(Labels(), (LabelTable{{"jl1", {"jg"}}, {"jl2", {"jg"}}, {"nolabel", {"jg"}}}));

  Send("jg", {{"id", "j1"}, {"x", 1}});
  ASSERT_TRUE(a.WaitFor(1));
  ASSERT_TRUE(b.WaitFor(1));
  ASSERT_TRUE(own.WaitFor(1));
  for (auto* t : {&a, &b, &own}) EXPECT_EQ(t->Messages()[0], (json{{"id", "j1"}, {"x", 1}}));
  EXPECT_EQ(CountOf(FlowEvents(*pusher_, "jl1"), "receive"), 1u);
  EXPECT_EQ(CountOf(FlowEvents(*pusher_, "jl2"), "receive"), 1u);
  EXPECT_EQ(CountOf(FlowEvents(*pusher_, "jg"), "receive"), 1u);
  testing::Drain();
  testing::Settle();
  EXPECT_EQ(lonely.Count(), 0u) << "a label no go-to names gets nothing";
  EXPECT_EQ(a.Count(), 1u);

  // A label that subscribed empties the whole table when it closes, the entry of the missing label too.
  (void)kv::flow::Service().StopFlow({});
  EXPECT_TRUE(testing::WaitUntil([] { return Labels().empty(); }));
}

TEST_F(GotoTest, LabelsThatSubscribedNothingLeaveTheTableAtStop) {
  runtime::testing::LogCapture log;
  Target own("ghost-own");
  Run("goto-ghost",
      {GotoFlowNode("gg", "Core.Flow.GoTo", {{"ghost-own"}}, {{"OptNodes", {{"ids", {"ghost"}}}}}),
       GotoFlowNode("gl", "Core.Flow.Label", json::array())});
  Send("gg", {{"id", "g1"}});
  ASSERT_TRUE(own.WaitFor(1));
  (void)kv::flow::Service().StopFlow({});
  ASSERT_TRUE(log.WaitFor("gl on close", std::chrono::seconds(10)));
  testing::Settle();  // the line comes just before the label's OnClose runs
  EXPECT_EQ(Labels(), (LabelTable{{"ghost", {"gg"}}}));
}

TEST(GotoFactoryTest, RefusesBadConfigurations) {
  testing::RegisterOnce();
  ClearLabels();
  struct Case {
    std::string_view config, code, message;
    bool label;
  } cases[] = {
      {R"({"guid":"gb1","OptNodes":{"ids":"jl1"}})", "Core.Triggers.Goto.ErrOnCreate", "Config parse error",
       false},
      {R"({"guid":"gb2","OptNodes":[]})", "Core.Triggers.Goto.ErrOnCreate", "Config parse error", false},
      {R"({"guid":"lb1","name":7})", "Core.Triggers.Label.ErrOnCreate", "Config parse error", true},
      // A go-to id that is not one token would make the label subscribe a wildcard.
      {R"({"guid":"lwild"})", "Core.Flow.Label.ErrSubscribe", "nats: invalid subject", true},
  };
  AddGoto("lwild", "*");
  runtime::WorkerFactory<GotoNode> go;
  runtime::WorkerFactory<LabelNode> label;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config));
    auto r = c.label ? label.OnCreate({}, c.config) : go.OnCreate({}, c.config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, c.code);
    EXPECT_EQ(r.error().Message, c.message);
  }
  EXPECT_EQ(Labels(), (LabelTable{{"lwild", {"*"}}})) << "a go-to that does not decode enters nothing";
  ClearLabels();
}

TEST(GotoNodeTest, PassesTheMessageOnAndRefusesWhatDoesNotDecode) {
  struct Case {
    std::string_view msg, want;
    bool continue_on_error;
  } cases[] = {
      {R"({"n":1.50,"id":"a"})", R"({"id":"a","n":1.5})", false},
      {R"("text")", "Core.Triggers.Goto.ErrOnMessage|Message parse error", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.msg));
    GotoNode node(GotoConfig{{"g", "g", 0, 0, c.continue_on_error, ""}, {}});
    auto r = node.OnMessage({}, c.msg);
    if (std::string_view(c.want).find('|') != std::string_view::npos) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Code + "|" + r.error().Message, c.want);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<std::string>(r->value), c.want);
  }
  LabelNode label(LabelConfig{{"l", "l", 0, 0, true, ""}});
  EXPECT_EQ(label.OnMessage({}, "[]").error().Code, "Core.Triggers.Label.ErrOnMessage");
}

}  // namespace
}  // namespace kv::nodes::flow

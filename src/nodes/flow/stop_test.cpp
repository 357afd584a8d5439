// The flow-stop node: it ends the run it is part of as the "stop" command does, and resets the plug-ins
// even when no flow runs any more.
#include "nodes/flow/stop.h"

#include <gtest/gtest.h>

#include <atomic>

#include "nodes/flow/test_run.h"

namespace kv::nodes::flow {
namespace {

using nlohmann::json;

class StopTest : public testing::FlowRunTest {
 protected:
  void SetUp() override {
    FlowRunTest::SetUp();
    resets_ = 0;
    kv::flow::Service().SetPluginReset([this] { ++resets_; });
  }
  void TearDown() override {
    FlowRunTest::TearDown();
    kv::flow::Service().SetPluginReset({});
  }
  std::atomic<int> resets_{0};
};

bool HasLine(runtime::testing::LogCapture& log, const std::string& msg, const std::string& status) {
  for (const auto& l : log.Lines())
    if (l.msg == msg && l.status == status) return true;
  return false;
}

TEST_F(StopTest, AFlowStopNodeEndsTheRunningFlow) {
  runtime::testing::LogCapture log;
  testing::Target after("stop-after"), other("stop-other");
  Run("stop-run", {{{"id", "st"}, {"name", "st"}, {"type", "flow-stop"}, {"wires", {{"stop-after"}}}},
                   {{"id", "so"}, {"name", "so"}, {"type", "test-echo"}, {"wires", {{"stop-other"}}}}});
  Send("st", {{"id", "s1"}});
  ASSERT_TRUE(log.WaitFor("Stopped running flow", std::chrono::seconds(10)));
  EXPECT_TRUE(HasLine(log, "Stopped running flow", "stopped"));
  EXPECT_FALSE(runtime::IsRunning());
  // The node's work, the stop and then the plug-in reset, is over once the handler says so.
  ASSERT_TRUE(log.WaitFor("st on message finished", std::chrono::seconds(10)));
  EXPECT_EQ(resets_, 1);
  // The wire table is empty: the input goes nowhere, and the other nodes were closed.
  ASSERT_TRUE(log.WaitFor("so on close", std::chrono::seconds(10)));
  Send("so", {{"id", "late"}});
  testing::Drain();
  testing::Settle();
  EXPECT_EQ(after.Count(), 0u);
  EXPECT_EQ(other.Count(), 0u);
}

TEST_F(StopTest, WithNoFlowRunningOnlyThePluginsAreReset) {
  runtime::testing::LogCapture log;
  ASSERT_FALSE(runtime::IsRunning());
  StopNode node(StopConfig{{"st2", "st2", 0, 0, false, ""}});
  auto r = node.OnMessage({}, R"({"id":"x"})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_none());
  EXPECT_EQ(resets_, 1);
  for (const auto& m : log.Messages()) EXPECT_NE(m, "Stopped running flow");
  EXPECT_EQ(node.OnMessage({}, "[]").error().Code, "Core.Flow.Stop.ErrOnMessage");
  EXPECT_EQ(resets_, 1) << "a message that does not decode stops nothing";
  runtime::WorkerFactory<StopNode> f;
  EXPECT_EQ(f.OnCreate({}, R"({"guid":1})").error().Code, "Core.Flow.Stop.ErrOnCreate");
}

}  // namespace
}  // namespace kv::nodes::flow

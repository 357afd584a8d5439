// The loop node on a real bus: a loop wired back into itself goes through its list and ends on port 1;
// a flow stop ends a loop in progress, and the next run of the flow starts afresh.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "nodes/programming/loop.h"
#include "runtime/compress.h"
#include "runtime/handler.h"
#include "runtime/node.h"
#include "runtime/runstate.h"
#include "runtime/testing/test_nodes.h"
#include "runtime/variables.h"

namespace kv::nodes::programming {
namespace {

using namespace std::chrono;
using nlohmann::json;

[[maybe_unused]] ::testing::Environment* const loop_flow_bus =
    ::testing::AddGlobalTestEnvironment(new runtime::testing::BusEnvironment);

void RegisterLoopTypesOnce() {
  static std::once_flag once;
  std::call_once(once, [] { runtime::RegisterNode("loop", runtime::MakeFactory<ForEachNode>()); });
}

json LoopFlowConfig(const std::string& guid, runtime::Var in) {
  return {{"Guid", guid},
          {"Name", "loop"},
          {"OptInput", {{"Name", in.Name}, {"Scope", in.Scope}}},
          {"OptOutput", {{"Name", "item"}, {"Scope", "Message"}}}};
}

std::vector<json> Messages(runtime::testing::Tap& tap) {
  std::vector<json> out;
  for (const auto& d : tap.Data()) {
    auto plain = runtime::Decompress(d);
    EXPECT_TRUE(plain);
    out.push_back(plain ? json::parse(*plain, nullptr, false) : json());
  }
  return out;
}

class LoopFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterLoopTypesOnce(); }
  void TearDown() override {
    runtime::Stop();
    runtime::ResetVariables();
  }
  runtime::testing::LogCapture quiet_;
};

TEST_F(LoopFlowTest, ALoopWiredBackIntoItselfEndsOnPortOne) {
  runtime::testing::Tap cycles("lf-self.OnMessage");
  runtime::testing::Tap done("lf-done.OnMessage");
  runtime::AddNode("loop", "lf-self", {{"lf-self"}, {"lf-done"}},
                   LoopFlowConfig("lf-self", {"items", "Message"}));
  runtime::Start();
  ASSERT_TRUE(runtime::EmitInput("lf-self", json{{"id", "m1"}, {"items", {"a", "b", "c"}}}));
  ASSERT_TRUE(done.WaitFor(1, seconds(10)));
  auto out = Messages(done);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (json{{"id", "m1"}, {"items", {"a", "b", "c"}}, {"item", "c"}}));
  // The input and one return per item.
  ASSERT_TRUE(cycles.WaitFor(4, seconds(10)));
  std::vector<json> items;
  for (const auto& m : Messages(cycles)) items.push_back(m.value("item", json()));
  EXPECT_EQ(items, (std::vector<json>{nullptr, "a", "b", "c"}));
}

TEST_F(LoopFlowTest, AFlowStopEndsALoopInProgress) {
  json big = json::array();
  for (int i = 0; i < 20000; ++i) big.push_back(i);
  runtime::AddGlobalVariable("big", "Array", big);
  runtime::testing::Tap cycles("lf-long.OnMessage");
  runtime::testing::Tap done("lf-long-done.OnMessage");
  runtime::AddNode("loop", "lf-long", {{"lf-long"}, {"lf-long-done"}},
                   LoopFlowConfig("lf-long", {"big", "Global"}));
  runtime::Start();
  ASSERT_TRUE(runtime::EmitInput("lf-long", json{{"id", "m2"}}));
  ASSERT_TRUE(cycles.WaitFor(20, seconds(10)));
  runtime::Stop();

  // Once closed, the node takes no more messages: the count settles far below the list's length.
  std::size_t seen = cycles.Data().size();
  for (auto deadline = steady_clock::now() + seconds(10); steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(milliseconds(500));
    std::size_t now = cycles.Data().size();
    if (now == seen) break;
    seen = now;
  }
  EXPECT_LT(seen, 20000u);
  EXPECT_EQ(done.Data().size(), 0u);

  // The next run creates the node again, and the same message id starts at the first item.
  runtime::testing::Tap second("lf-long.OnMessage");
  runtime::AddNode("loop", "lf-long", {{"lf-long-body"}, {"lf-long-done"}},
                   LoopFlowConfig("lf-long", {"big", "Global"}));
  runtime::testing::Tap body("lf-long-body.OnMessage");
  runtime::Start();
  ASSERT_TRUE(runtime::EmitInput("lf-long", json{{"id", "m2"}}));
  ASSERT_TRUE(body.WaitFor(1, seconds(10)));
  auto first = Messages(body);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["item"], 0);
}

}  // namespace
}  // namespace kv::nodes::programming

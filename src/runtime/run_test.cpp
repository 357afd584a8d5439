// The run over a real broker: the close sweep, runs kept apart, and the view nodes get through Context.
#include "runtime/run.h"

#include <gtest/gtest.h>

#include "messaging/conn.h"
#include "runtime/handler.h"
#include "runtime/node.h"
#include "runtime/testing/test_nodes.h"

namespace kv::runtime {
namespace {

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new testing::BusEnvironment);

TEST(RunTest, CloseAllNoticesEveryNodeThenEmptiesItsTables) {
  runtime::Run run;
  run.Record("ca1", {{"x"}}, "t");
  run.Record("ca2", {}, "t");
  testing::Tap c1("ca1.OnClose"), c2("ca2.OnClose");
  ASSERT_TRUE(run.CloseAll().has_value());
  ASSERT_TRUE(c1.WaitFor(1));
  ASSERT_TRUE(c2.WaitFor(1));
  EXPECT_TRUE(run.GetNodeMap().empty());
  EXPECT_EQ(run.GetWires("ca1"), std::nullopt);
  EXPECT_EQ(run.GetNodeType("ca2"), std::nullopt);
}

// What a thread keeps of one run's tables is never taken for another run's.
TEST(RunTest, RunsKeepTheirOwnTables) {
  runtime::Run a, b;
  a.Record("kt1", {{"in-a"}}, "ta");
  b.Record("kt1", {{"in-b"}}, "tb");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(a.GetWires("kt1"), (Wires{{"in-a"}}));
    EXPECT_EQ(b.GetWires("kt1"), (Wires{{"in-b"}}));
    EXPECT_TRUE(a.IsNodeType("kt1", "ta"));
    EXPECT_FALSE(b.IsNodeType("kt1", "ta"));
  }
  b.ClearNodeTables();
  EXPECT_EQ(a.GetWires("kt1"), (Wires{{"in-a"}}));
  EXPECT_EQ(b.GetWires("kt1"), std::nullopt);
}

TEST(RunTest, ContextIsAViewOfItsRun) {
  runtime::Run run;
  Context ctx(run);
  ctx.Catch("c1");
  EXPECT_TRUE(ctx.IsCaught("c1"));
  EXPECT_FALSE(Context().IsCaught("c1")) << "the process's run is another";
  run.ResetCatching();
  EXPECT_FALSE(ctx.IsCaught("c1"));

  run.SetIndex({{.id = "top", .has_id = true},
                {.id = "in", .has_id = true, .has_scope = true, .scope_is_text = true, .scope = "sf"},
                {.has_scope = true, .scope_is_text = true, .scope = "sf"}},
               nullptr);
  EXPECT_EQ(ctx.ScopeNodes(""), std::vector<std::string>{"top"});
  EXPECT_EQ(ctx.ScopeNodes("sf"), std::vector<std::string>{"in"});

  // Without the flow module's hooks there is no flow and no document can be read.
  EXPECT_EQ(ctx.FlowID(), "");
  EXPECT_FALSE(ctx.ParseDocument("{}").has_value());
  int stops = 0;
  run.SetFlowHooks({.stop_flow = [&] { ++stops; },
                    .flow_id = [] { return std::string("f1"); },
                    .parse_document = [](std::string_view) { return Result<nlohmann::ordered_json>(7); }});
  ctx.StopFlow();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(ctx.FlowID(), "f1");
  EXPECT_EQ(ctx.ParseDocument("x").value(), 7);
}

}  // namespace
}  // namespace kv::runtime

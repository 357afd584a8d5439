// The run over a real broker: the close sweep, runs kept apart, the view nodes get through Context, and
// the traits a type is registered with, as the registry answers them and as the node handler follows them.
#include "runtime/run.h"

#include <gtest/gtest.h>

#include "messaging/conn.h"
#include "runtime/handler.h"
#include "runtime/node.h"
#include "runtime/testing/test_nodes.h"

namespace kv::runtime {
namespace {

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new testing::BusEnvironment);

struct PassRecord {
  CommonProperties Common;
};
KV_JSON_RECORD(PassRecord, KV_EMBED(Common))

class PassNode : public Node {
 public:
  Outcome<> OnClose(const Context&) override { return {}; }
  Outcome<Output> OnMessage(const Context&, std::string_view) override { return Output::None(); }
};

class PassFactory : public NodeFactory {
 public:
  Outcome<> OnCreate(const Context&, std::string_view config) override {
    auto rec = DecodeConfig<PassRecord>(config, "Test.Pass.ErrOnCreate");
    if (!rec) return std::unexpected(std::move(rec).error());
    CreateNode(rec->Common.Scope, rec->Common.Guid, rec->Common.Name, std::make_shared<PassNode>());
    return {};
  }
};

void RegisterOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  RegisterNode("rt-plain", std::make_shared<PassFactory>());
  RegisterNode("rt-sender", std::make_shared<PassFactory>(), {.addressed_as_sender = true});
  RegisterNode("rt-last", std::make_shared<PassFactory>(), {.created_last = true});
  DeclareNodeTraits("rt-note", {.skipped = true});
}

TEST(RegistryTraitsTest, TheRegistryAnswersTheTraitsEachTypeWasGiven) {
  RegisterOnce();
  struct Case {
    const char* type;
    NodeTraits want;
  } cases[] = {
      {"rt-plain", {}},
      {"rt-sender", {.addressed_as_sender = true}},
      {"rt-last", {.created_last = true}},
      {"rt-note", {.skipped = true}},
      {"Acme.Plugin.Type", {}},  // a plug-in's type: nobody declared it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(TraitsOf(c.type), c.want);
  }
  // A declared type without factory is not a registered one.
  EXPECT_EQ(RegisteredNodeTypes(), (std::vector<std::string>{"rt-plain", "rt-sender", "rt-last"}));
  // A refused second registration leaves the first one's traits.
  testing::LogCapture logs;
  RegisterNode("rt-sender", std::make_shared<PassFactory>(), {.skipped = true});
  EXPECT_EQ(TraitsOf("rt-sender"), NodeTraits{.addressed_as_sender = true});
}

// A message on a node's subject that another handler also subscribed (a label on its go-to) is handled by
// that handler as itself only when the node's type is addressed as its sender; otherwise as the node.
TEST(RegistryTraitsTest, TheHandlerAddressesBySenderOnlyForTypesWithThatTrait) {
  RegisterOnce();
  struct Case {
    const char* type;
    std::size_t own_out;    // messages along the sending node's wires
    std::size_t other_out;  // messages along the other handler's wires
  } cases[] = {{"rt-sender", 1, 1}, {"rt-plain", 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string node = std::string(c.type) + "-n", other = std::string(c.type) + "-o";
    testing::Tap own_out(node + "-out.OnMessage"), other_out(other + "-out.OnMessage");
    AddNode(c.type, node, {{node + "-out"}}, {{"guid", node}});
    auto h = CreateNode("", other, "O", std::make_shared<PassNode>());
    UpdateNodeMap([&](NodeMap& m) { m[other] = {{other + "-out"}}; });
    auto sub = messaging::Subscribe(node + ".OnMessage", h->Callback());
    ASSERT_TRUE(sub.has_value());
    ASSERT_TRUE(EmitInput(node, nlohmann::json{{"id", "m"}}));
    ASSERT_TRUE(own_out.WaitFor(c.own_out));
    if (c.other_out > 0) {
      ASSERT_TRUE(other_out.WaitFor(c.other_out));
    }
    EXPECT_EQ(own_out.Data().size(), c.own_out);
    EXPECT_EQ(other_out.Data().size(), c.other_out);
    (void)(*sub)->Unsubscribe();
  }
  ClearNodeTables();
}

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

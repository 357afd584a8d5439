// A node type served by a plug-in process (the npm nats client): the robot's creation request, "wires",
// compressed messages both ways, and the close notice.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/compress.h"
#include "runtime/handler.h"
#include "runtime/node.h"
#include "runtime/runstate.h"
#include "runtime/testing/child.h"
#include "runtime/testing/test_nodes.h"

namespace kv::runtime {
namespace {

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new testing::BusEnvironment);

TEST(PluginTest, PluginServesItsNodeTypeOverTheBus) {
  const char* src = std::getenv("KV_SOURCE_DIR");
  std::string root = src ? src : "/work/main";
  testing::ChildProcess plugin;
  ASSERT_TRUE(plugin
                  .Start({"/usr/bin/node", root + "/src/runtime/testdata/plugin.js"},
                         {{"KV_NATS_PORT", std::to_string(testing::BusEnvironment::port())},
                          {"NODE_PATH", root + "/testing/node/node_modules"}})
                  .has_value());
  ASSERT_TRUE(plugin.WaitForLine("\"status\":\"started\""));

  auto pusher = std::make_shared<testing::RecordingPusher>();
  SetEventPusher(pusher);
  testing::Tap sink("pl-sink.OnMessage");
  auto start = std::chrono::steady_clock::now();
  AddNode("test-plugin", "pl1", {{"pl-sink"}}, {{"guid", "pl1"}, {"name", "Plugged"}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the plug-in answered";
  EXPECT_EQ(GetNodeType("pl1"), "test-plugin");

  ASSERT_TRUE(EmitInput("pl1", nlohmann::json{{"id", "m1"}, {"a", 1}}));
  ASSERT_TRUE(sink.WaitFor(1));
  auto out = Decompress(sink.Data()[0]);
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(nlohmann::json::parse(*out), (nlohmann::json{{"id", "m1"}, {"a", 1}, {"plugin", "Plugged"}}));

  Start();
  Stop();
  EXPECT_TRUE(plugin.WaitForLine("pl1 closed"));
  SetEventPusher(nullptr);
  // The robot's own events: only start and stop2, since the plug-in handles pl1's messages itself.
  EXPECT_EQ(pusher->Summary(), (std::vector<std::string>{"event:start", "event:stop2"}));
}

}  // namespace
}  // namespace kv::runtime

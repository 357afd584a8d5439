// The control subject against real clients: libnats for each command, the npm client as a plug-in.
#include "nats/houston.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/codec/codec.h"
#include "messaging/conn.h"
#include "runtime/log.h"
#include "runtime/testing/child.h"
#include "runtime/testing/test_nodes.h"
#include "runtime/variables.h"

namespace kv::nats {
namespace {

using runtime::testing::BusEnvironment;
// GoogleTest takes ownership of the environment and sets it up before the first test, so nothing
// here deletes it.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

// Gives each test its own subscription and the same three variables: global count 3, flow x "old"
// and flow d 1.5. What one test sets is therefore not seen by the next.
class HoustonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SubscribeHouston().has_value());
    runtime::ResetVariables();
    runtime::AddGlobalVariable("count", "Integer", 3);
    runtime::AddFlowVariable("", "x", "String", "old");
    runtime::AddFlowVariable("", "d", "Double", 1.5);
  }
  void TearDown() override {
    UnsubscribeHouston();
    // The fetcher is shared by the whole process, so one left installed would answer in later
    // tests.
    SetCredentialsFetcher(nullptr);
  }
  // Turns a request that fails, as one without an answer does, into "none". That is not JSON, so
  // it cannot be mistaken for a variable's value.
  static std::string Ask(const nlohmann::json& body) {
    auto r = messaging::Request("Houston", body.dump(), 1);
    return r ? *r : "none";
  }
};

// Keeps three outcomes apart: a JSON answer, the text null when no vault or item is chosen, and
// silence for what cannot be served. Command 9 passes the range check and finds no case, whereas
// 300 is stopped by the range check itself.
TEST_F(HoustonTest, AnswersEachCommandOrStaysSilent) {
  // Knows a single item. The "zz" case gets as far as this function and receives nullopt; "_" and
  // the empty item are answered before it is called.
  SetCredentialsFetcher([](const std::string& vault, const std::string& item) -> std::optional<std::string> {
    if (vault == "v1" && item == "i1") return R"({"password":"p","username":"u"})";
    return std::nullopt;
  });
  struct Case {
    const char* name;
    nlohmann::json body;
    std::string want;
  } cases[] = {
      {"global variable", {{"cmd", 1}, {"data", {{"scope", "Global"}, {"name", "count"}}}}, R"({"value":3})"},
      {"flow variable", {{"cmd", 1}, {"data", {{"scope", "Flow"}, {"name", "x"}}}}, R"({"value":"old"})"},
      {"missing variable", {{"cmd", 1}, {"data", {{"scope", "Global"}, {"name", "nope"}}}}, "none"},
      {"name not text", {{"cmd", 1}, {"data", {{"scope", "Global"}, {"name", 1}}}}, "none"},
      {"credentials",
       {{"cmd", 3}, {"data", {{"vaultId", "v1"}, {"itemId", "i1"}}}},
       R"({"password":"p","username":"u"})"},
      {"credentials in capitals",
       {{"cmd", 3}, {"data", {{"VAULTID", "v1"}, {"ITEMID", "i1"}}}},
       R"({"password":"p","username":"u"})"},
      {"no vault chosen", {{"cmd", 3}, {"data", {{"vaultId", "_"}, {"itemId", "i1"}}}}, "null"},
      {"empty item", {{"cmd", 3}, {"data", {{"vaultId", "v1"}, {"itemId", ""}}}}, "null"},
      {"unknown item", {{"cmd", 3}, {"data", {{"vaultId", "v1"}, {"itemId", "zz"}}}}, "none"},
      {"unknown command", {{"cmd", 9}, {"data", nullptr}}, "none"},
      {"command out of range", {{"cmd", 300}, {"data", nullptr}}, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ask(c.body), c.want);
  }
  // A JSON string parses well but is no object, so it is refused before "cmd" is looked up.
  EXPECT_EQ(Ask(nlohmann::json("not an object")), "none");
  // The subscription survives all of that.
  EXPECT_EQ(Ask({{"cmd", 1}, {"data", {{"scope", "Global"}, {"name", "count"}}}}), R"({"value":3})");
}

// Command 2 sends no reply, so the outcome is read back with command 1. This relies on the
// subscription handling messages in the order they were sent.
TEST_F(HoustonTest, SetVariableKeepsTheTypeRule) {
  ASSERT_TRUE(messaging::Send("Houston", R"({"cmd":2,"data":{"scope":"Flow","name":"x","value":"new"}})"));
  // A number does not suit the String variable x, so the "new" set just before has to survive.
  ASSERT_TRUE(messaging::Send("Houston", R"({"cmd":2,"data":{"scope":"Flow","name":"x","value":5}})"));
  ASSERT_TRUE(messaging::Send("Houston", R"({"cmd":2,"data":{"scope":"Flow","name":"d","value":2}})"));
  EXPECT_EQ(Ask({{"cmd", 1}, {"data", {{"scope", "Flow"}, {"name", "x"}}}}), R"({"value":"new"})");
  // A whole number from a plug-in still suits a Double variable.
  EXPECT_EQ(Ask({{"cmd", 1}, {"data", {{"scope", "Flow"}, {"name", "d"}}}}), R"({"value":2})");
}

// Follows one plug-in error along both ways out of ReportPluginError: the node's error subject,
// watched by the tap, and the event pusher, which must receive the plug-in's event as well as one
// of type "event" with payload "error".
TEST_F(HoustonTest, PluginErrorReachesCatchersAndTheCloud) {
  // The raw pointer is for the checks below; owned keeps the object alive until the test ends,
  // even after the pusher is uninstalled.
  runtime::testing::RecordingPusher* pusher = new runtime::testing::RecordingPusher;
  std::shared_ptr<runtime::EventPusher> owned(pusher);
  runtime::SetEventPusher(owned);
  // Listens before the message is sent, so the error cannot pass unseen.
  runtime::testing::Tap errors("Error.plug1");
  // The payload is JSON text inside a JSON string, hence the escaped quotes. The id in its
  // "source" becomes the error's GUID, which is why the tap listens on "Error.plug1".
  std::string event =
      R"({"messageId":"","type":"error","nodeid":"plug1","payload":)"
      R"("{\"a\":1,\"error\":{\"message\":\"it broke\",\"source\":{\"id\":\"plug1\",\"name\":\"P\"},)"
      R"(\"type\":\"Plugin.ErrX\"}}","timestamp":1})";
  nlohmann::json body = {{"cmd", 0}, {"data", lib::codec::Base64Encode(event)}};
  ASSERT_TRUE(messaging::Send("Houston", body.dump()));
  ASSERT_TRUE(errors.WaitFor(1));
  // Both sides are parsed and dumped again, so blanks and the order of keys do not count.
  ASSERT_TRUE(pusher->WaitFor(
      [&](const nlohmann::json& e) { return e.dump() == nlohmann::json::parse(event).dump(); }));
  EXPECT_TRUE(pusher->WaitFor(
      [](const nlohmann::json& e) { return e["type"] == "event" && e["payload"] == "error"; }));
  // Not base64: ignored.
  ASSERT_TRUE(messaging::Send("Houston", R"({"cmd":0,"data":"%%%"})"));
  runtime::SetEventPusher(nullptr);
}

// Bodies nested too deep to read (they once ended the robot with a stack overflow) are ignored with an
// error line; the subscription answers the next command. A deep body within the bound is read.
TEST_F(HoustonTest, TooDeepBodiesAreIgnoredWithALineAndTheNextCommandIsAnswered) {
  std::mutex mu;
  std::vector<std::string> lines;
  // The sink can be called on the thread that handles bus messages while the test reads the lines,
  // hence the mutex.
  runtime::SetLogSink([&](const runtime::LogLine& l) {
    std::lock_guard lock(mu);
    if (l.level == runtime::LogLevel::Error) lines.push_back(l.msg);
  });
  // nested(2) gives "[[]]".
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The message itself is shallow here; the depth sits inside the base64 text, so it is the parse
  // in ReportPluginError that has to refuse it.
  auto deep_event = [&](std::size_t depth) {
    std::string event = R"({"type":"error","nodeid":"p","payload":)" + nested(depth) + "}";
    return nlohmann::json{{"cmd", 0}, {"data", lib::codec::Base64Encode(event)}}.dump();
  };
  struct Case {
    std::string name;
    std::string body;
    bool logged;  // the whole body does not decode
  } cases[] = {
      {"100,000 levels", R"({"cmd":2,"data":{"scope":"Flow","name":"x","value":)" + nested(100000) + "}}",
       true},
      {"1,000,000 levels, unclosed", R"({"cmd":2,"data":)" + std::string(1000000, '['), true},
      {"an error event 100,000 deep", deep_event(100000), true},
      {"deep, but within the bound",
       R"({"cmd":2,"data":{"scope":"Flow","name":"x","value":)" + nested(1000) + "}}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mu);
      // Cleared for each case, so that the count of one below covers this case alone.
      lines.clear();
    }
    ASSERT_TRUE(messaging::Send("Houston", c.body).has_value());
    // The answer also shows that the message before it has been handled, so its log line can be
    // checked now. x stays "old" even in the case that is read, because an array does not suit a
    // String variable.
    EXPECT_EQ(Ask({{"cmd", 1}, {"data", {{"scope", "Flow"}, {"name", "x"}}}}), R"({"value":"old"})");
    std::lock_guard lock(mu);
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("Houston: control message ignored: "), std::string::npos);
      EXPECT_NE(lines[0].find("json: exceeded max depth"), std::string::npos);
    }
  }
  runtime::SetLogSink({});
}

// Lets a Node.js program act as the plug-in over the same bus. It prints its results as a JSON
// object on one line, which the test compares with the fixture's values.
TEST_F(HoustonTest, NodeClientPlugin) {
  runtime::testing::ChildProcess node;
  std::string src = std::getenv("KV_SOURCE_DIR");
  ASSERT_TRUE(node.Start({"/usr/bin/node", src + "/src/nats/testdata/houston_peer.js"},
                         {{"BUS_PORT", std::to_string(BusEnvironment::port())},
                          {"NODE_PATH", src + "/testing/node/node_modules"}})
                  .has_value());
  ASSERT_TRUE(node.WaitForLine("{", std::chrono::seconds(20)));
  auto out = nlohmann::json::parse(node.Lines().back());
  EXPECT_EQ(out["get"], R"({"value":3})");
  EXPECT_EQ(out["missing"], "none");
  // The fixture sets no such value, so it can only have been written by the script.
  EXPECT_EQ(out["after"], R"({"value":"from-js"})");
  // No fetcher is installed in this test, so this null comes from the check for an unchosen vault
  // or item; a failed lookup would have given no reply.
  EXPECT_EQ(out["cred"], "null");
}

}  // namespace
}  // namespace kv::nats

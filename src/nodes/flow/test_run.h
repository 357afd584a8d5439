// Test support for the flow package: whole runs over nats-server and the test cloud. A test serves a main
// flow (and its subflows) under its own flow id, runs it through the process's flow service, puts messages
// into nodes and watches the bus, the pushed events and the console lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flow/service.h"
#include "flow/test_cloud.h"
#include "lib/codec/codec.h"
#include "messaging/conn.h"
#include "nodes/flow/init.h"
#include "nodes/trigger/catch.h"
#include "runtime/compress.h"
#include "runtime/events.h"
#include "runtime/handler.h"
#include "runtime/runstate.h"
#include "runtime/testing/test_nodes.h"

namespace kv::nodes::flow::testing {

using runtime::testing::LogCapture;
using runtime::testing::RecordingPusher;
using runtime::testing::Tap;

// nats-server and the test cloud, once for the whole test binary, in this order.
inline ::testing::Environment* const kBus =
    ::testing::AddGlobalTestEnvironment(new runtime::testing::BusEnvironment);
inline ::testing::Environment* const kCloud =
    ::testing::AddGlobalTestEnvironment(new kv::flow::testing::CloudEnvironment);

// The package's types, the catch type and the engine's test types, once per process.
inline void RegisterOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    Init();
    runtime::RegisterNode("catch", runtime::MakeFactory<trigger::CatchNode>());
    runtime::testing::RegisterTestNodes();
  });
}

// The link a subflow node carries to its subflow file.
inline std::string SubflowLink(const std::string& flow_id, const std::string& sf) {
  return "${API}/v1/flows.files.get?path=flows/" + flow_id + "/subflows/" + sf + ".flow&type=subflow";
}

// Messages arriving at "<target>.OnMessage", as JSON.
class Target {
 public:
  explicit Target(const std::string& guid) : tap_(guid + ".OnMessage") {}
  bool WaitFor(std::size_t n, std::chrono::milliseconds d = std::chrono::seconds(10)) {
    return tap_.WaitFor(n, d);
  }
  std::size_t Count() { return tap_.Data().size(); }
  std::vector<nlohmann::json> Messages() {
    std::vector<nlohmann::json> out;
    for (const auto& d : tap_.Data()) {
      auto plain = runtime::Decompress(d);
      EXPECT_TRUE(plain) << plain.error().text;
      out.push_back(plain ? nlohmann::json::parse(*plain, nullptr, false) : nlohmann::json());
    }
    return out;
  }

 private:
  Tap tap_;
};

// The flow events (payload names) pushed for one node, in order.
inline std::vector<std::string> FlowEvents(RecordingPusher& p, const std::string& nodeid) {
  std::vector<std::string> out;
  for (const auto& e : p.Events())
    if (e.value("type", "") == "event" && e.value("nodeid", "") == nodeid)
      out.push_back(e.value("payload", ""));
  return out;
}

inline std::size_t CountOf(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<std::size_t>(std::count(v.begin(), v.end(), s));
}

// The error data of the first "terminate" event for nodeid, decoded; nullopt when there is none.
inline std::optional<nlohmann::json> Terminate(RecordingPusher& p, const std::string& nodeid) {
  for (const auto& e : p.Events()) {
    if (e.value("type", "") != "event" || e.value("nodeid", "") != nodeid ||
        e.value("payload", "") != "terminate")
      continue;
    auto raw = lib::codec::Base64Decode(e.value("error", ""));
    if (!raw) return nlohmann::json();
    return nlohmann::json::parse(*raw, nullptr, false);
  }
  return std::nullopt;
}

inline bool WaitTerminate(RecordingPusher& p, const std::string& nodeid) {
  return p.WaitFor(
      [&](const nlohmann::json& e) {
        return e.value("type", "") == "event" && e.value("nodeid", "") == nodeid &&
               e.value("payload", "") == "terminate";
      },
      std::chrono::seconds(10));
}

inline bool WaitEvent(RecordingPusher& p, const std::string& nodeid, const std::string& name) {
  return p.WaitFor(
      [&](const nlohmann::json& e) {
        return e.value("type", "") == "event" && e.value("nodeid", "") == nodeid &&
               e.value("payload", "") == name;
      },
      std::chrono::seconds(10));
}

// Everything published on the robot's connection before this call has been delivered to subscribers that
// existed then: a message published now arrives after them (one connection delivers in order).
inline void Drain() {
  Tap mark("kvtest.drain");
  ASSERT_TRUE(messaging::Send("kvtest.drain", "x"));
  ASSERT_TRUE(mark.WaitFor(1, std::chrono::seconds(10)));
}

// Waits until cond holds, at most 10 s (polling: for state that changes without a notice).
inline bool WaitUntil(const std::function<bool()>& cond) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Lets the other delivery tasks, which may still be handling what Drain has flushed, finish; used only
// before asserting that something did not happen, so a slow machine can only make such a check pass.
inline void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

class FlowRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterOnce(); }
  void SetUp() override {
    std::filesystem::remove_all(kv::flow::testing::CacheRoot());
    kv::flow::testing::CloudEnvironment::ClearServed();
    pusher_ = std::make_shared<RecordingPusher>();
    runtime::SetEventPusher(pusher_);
  }
  void TearDown() override {
    (void)kv::flow::Service().StopFlow({});
    runtime::SetEventPusher(nullptr);
    kv::flow::testing::CloudEnvironment::ClearServed();
  }

  // Serves the main flow {"nodes": nodes} and the subflows (id -> nodes) under flow_id, and runs it.
  void Run(const std::string& flow_id, const nlohmann::json& nodes,
           const std::map<std::string, nlohmann::json>& subflows = {}) {
    for (const auto& [id, sub] : subflows) {
      kv::flow::testing::CloudEnvironment::Serve("flows/" + flow_id + "/subflows/" + id + ".flow",
                                                 nlohmann::json{{"nodes", sub}}.dump());
    }
    kv::flow::testing::CloudEnvironment::Serve("flows/" + flow_id + "/main.flow",
                                               nlohmann::json{{"nodes", nodes}}.dump());
    auto r = kv::flow::Service().RunFlow({}, {{"userID", "u1"}, {"workspaceID", "w1"}, {"flowID", flow_id}});
    ASSERT_TRUE(r.has_value()) << r.error().text;
    ASSERT_TRUE(runtime::IsRunning());
  }

  static void Send(const std::string& guid, const nlohmann::json& msg) {
    ASSERT_TRUE(runtime::EmitInput(guid, msg));
  }

  std::shared_ptr<RecordingPusher> pusher_;
};

}  // namespace kv::nodes::flow::testing

// Test support for the trigger tests: the bus for the whole binary, the package registered once, and a
// wired target whose received messages are collected decompressed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "nodes/trigger/init.h"
#include "runtime/compress.h"
#include "runtime/node.h"
#include "runtime/runstate.h"
#include "runtime/testing/test_nodes.h"

namespace kv::nodes::trigger::testing {

// Registers the trigger types first (so the registration order test sees them first), then the engine's
// test types. Once per process: a second registration would create every node twice.
inline void RegisterOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    Init();
    runtime::testing::RegisterTestNodes();
  });
}

// Messages arriving at "<target>.OnMessage", as JSON.
class Target {
 public:
  explicit Target(const std::string& guid) : tap_(guid + ".OnMessage") {}
  bool WaitFor(std::size_t n, std::chrono::milliseconds d) { return tap_.WaitFor(n, d); }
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
  runtime::testing::Tap tap_;
};

// Every test leaves no flow running behind it.
class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterOnce(); }
  void TearDown() override { runtime::Stop(); }
};

}  // namespace kv::nodes::trigger::testing

// Test support: runs one message through a node built from a JSON configuration, without a bus.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "runtime/node.h"

namespace kv::runtime::testing {

// Decodes `config` (with "guid" "n1" unless it has one) into Config, builds Node(Config) and hands it msg.
template <class N, class Config>
Outcome<Output> RunNode(nlohmann::json config, std::string_view msg) {
  if (!config.contains("guid")) config["guid"] = "n1";
  Config c;
  EXPECT_TRUE(json::Decode(config, c)) << config.dump();
  N node(c);
  return node.OnMessage({}, msg);
}

// The text of a fault inside the node (Error::Fault, which the node handler makes "Core.ErrInternal");
// "not a fault" for any other outcome.
inline std::string FaultText(const Outcome<Output>& out) {
  if (out || !out.error().Fault) return "not a fault";
  return out.error().Message;
}

// The output message of a node that sent one, parsed; null for any other output.
inline nlohmann::json OutputJson(const Output& out) {
  const auto* text = std::get_if<std::string>(&out.value);
  return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
}

// A value reference in a configuration.
inline nlohmann::json Ref(const std::string& name, const std::string& scope = "Custom") {
  return {{"name", name}, {"scope", scope}};
}

// An empty folder under TMPDIR named after the running test.
inline std::filesystem::path FreshTestDir() {
  const char* tmp = std::getenv("TMPDIR");
  auto dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace kv::runtime::testing

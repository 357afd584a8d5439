// Test support for the flow tests: the test cloud started once per test binary, a minted login token,
// the endpoint set for the download, and small calls to the cloud's control API.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "flow/fetch.h"
#include "lib/http/exchange.h"
#include "testing/cloud/peer_process.h"

namespace kv::flow::testing {

// A plain-HTTP call to the control API; the answer parsed (null when it is not JSON).
inline nlohmann::json Control(int port, const std::string& method, const std::string& path,
                              const nlohmann::json& body = nullptr) {
  lib::http::ExchangeRequest req;
  req.method = method;
  req.url = "http://127.0.0.1:" + std::to_string(port) + path;
  req.headers = {{"Content-Type", "application/json"}};
  if (!body.is_null()) req.body = body.dump();
  auto answer = lib::http::Exchange(req);
  return nlohmann::json::parse(answer ? answer->body : std::string(), nullptr, false);
}

inline std::string ReadFileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The test cloud for the whole binary.
class CloudEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto p = kv::testing::PeerProcess::Start("cloud", kv::testing::PeerDir("cloud"));
    ASSERT_TRUE(p.has_value()) << p.error().text;
    peer_ = std::move(*p);
    setenv("SSL_CERT_FILE", peer_->CaFile().c_str(), 1);
    auto minted = Control(ControlPort(), "POST", "/flows/token");
    ASSERT_TRUE(minted.contains("token"));
    token_ = minted["token"].get<std::string>();
    SetEndpoint(Api(), token_);
  }
  void TearDown() override { peer_.reset(); }

  static std::string Api() { return "https://127.0.0.1:" + std::to_string(peer_->Port()); }
  static int ControlPort() { return peer_->Port("control_port"); }
  static const std::string& Token() { return token_; }

  // The API requests recorded since the last ClearRequests.
  static nlohmann::json Requests() { return Control(ControlPort(), "GET", "/requests"); }
  static void ClearRequests() { Control(ControlPort(), "DELETE", "/requests"); }
  // Serves text for path (a "flows/..." path) instead of the fixture; extra members as flows.py reads them.
  static void Serve(const std::string& path, const std::string& text,
                    nlohmann::json extra = nlohmann::json::object()) {
    extra["path"] = path;
    extra["text"] = text;
    Control(ControlPort(), "POST", "/flows/file", extra);
  }
  static void ClearServed() { Control(ControlPort(), "DELETE", "/flows/file"); }

 private:
  static inline std::unique_ptr<kv::testing::PeerProcess> peer_;
  static inline std::string token_;
};

// The cache root of the running test (HOME is the test's own).
inline std::filesystem::path CacheRoot() {
  return std::filesystem::path(std::getenv("HOME")) / ".config/kelvardine/.cache";
}

}  // namespace kv::flow::testing

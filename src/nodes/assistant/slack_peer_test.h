// Test support for the Slack nodes' peer tests: the fake Slack (testing/slack) and the test cloud with a
// vault holding the bot's token ("bot"), a refused one ("stale"), an empty one ("blank") and a login.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/codec/codec.h"
#include "lib/http/client.h"
#include "nodes/assistant/slack_api.h"
#include "platform/secret_store.h"
#include "runtime/runstate.h"
#include "runtime/vault_testing.h"
#include "testing/google/fake_process.h"

namespace kv::nodes::assistant::testing {

using nlohmann::json;

inline const std::string kSecret = lib::codec::Base64Encode("0123456789abcdef0123456789ABCDEF");
inline constexpr const char* kToken = "xoxb-fake-good";

inline json Fixtures() {
  json items = json::array({
      {{"id", "bot"}, {"category", 4}, {"data", {{"value", kToken}}}},
      {{"id", "stale"}, {"category", 4}, {"data", {{"value", "xoxb-revoked"}}}},
      {{"id", "blank"}, {"category", 4}, {"data", {{"value", ""}}}},
      {{"id", "login"}, {"category", 1}, {"data", {{"username", "u"}, {"password", "p4ssw0rd"}}}},
  });
  json vaults = json::array({{{"id", "v1"}, {"name", "Main"}, {"secret_key", kSecret}, {"items", items}}});
  return {{"workspaces",
           {{{"domain", "*"},
             {"users",
              {{{"username", runtime::testing::kVaultUser},
                {"password", runtime::testing::kVaultPassword},
                {"salt", runtime::testing::kVaultLoginSalt},
                {"vaults", vaults}}}}}}}};
}

class SlackPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto f = kv::testing::FakeProcess::Start("slack/fake_slack.py", kv::testing::PeerDir("fake-slack"));
    ASSERT_TRUE(f) << f.error().text;
    fake_ = f->release();
    auto c = runtime::testing::VaultCloud::Start("assistant-cloud", Fixtures());
    ASSERT_TRUE(c) << c.error().text;
    cloud_ = c->release();
    SetSlackApiUrl(fake_->Base() + "/api");
  }
  static void TearDownTestSuite() {
    delete cloud_;
    delete fake_;
    cloud_ = nullptr;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(fake_, nullptr);
    ASSERT_NE(cloud_, nullptr);
    std::filesystem::remove_all(*platform::SecretStoreDir());
    ASSERT_TRUE(cloud_->OpenAsLogin());
    ui_ = runtime::testing::InstallScriptedUI({kSecret});
    lib::http::HttpClient http;
    (void)http.Delete(fake_->Base() + "/_requests");
  }
  void TearDown() override {
    runtime::Stop();
    input::SetUI(nullptr);
    runtime::ResetVaults();
    runtime::ClearSecrets();
  }
  static json Requests() {
    lib::http::HttpClient http;
    json all;
    EXPECT_TRUE(http.Get(fake_->Base() + "/_requests", &all));
    return all;
  }
  static inline kv::testing::FakeProcess* fake_ = nullptr;
  static inline runtime::testing::VaultCloud* cloud_ = nullptr;
  std::shared_ptr<runtime::testing::ScriptedUI::State> ui_;
};

}  // namespace kv::nodes::assistant::testing

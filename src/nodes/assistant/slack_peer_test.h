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
#include "runtime/runstate.h"
#include "session/vault_testing.h"
#include "testing/google/fake_process.h"

namespace kv::nodes::assistant::testing {

using nlohmann::json;

// The token stored in the vault item "bot". Tests compare it with what the fake received and
// search failure texts for it.
inline constexpr const char* kToken = "xoxb-fake-good";

// The three token items differ in their "value" alone. The login comes from another builder, and
// the nodes under test refuse it with "Credentials parse error".
inline json Fixtures() {
  json items = json::array({
      {{"id", "bot"}, {"category", 4}, {"data", {{"value", kToken}}}},
      {{"id", "stale"}, {"category", 4}, {"data", {{"value", "xoxb-revoked"}}}},
      {{"id", "blank"}, {"category", 4}, {"data", {{"value", ""}}}},
      session::testing::LoginItemFixture("login", "u", "p4ssw0rd"),
  });
  return session::testing::OneVaultFixtures(items);
}

// The fake and the cloud are started once and shared by the suite, while each test opens its own
// vault session.
class SlackPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto f = kv::testing::FakeProcess::Start("slack/fake_slack.py", kv::testing::PeerDir("fake-slack"));
    ASSERT_TRUE(f) << f.error().text;
    // Kept in a static pointer as soon as the start is known to have worked, so that
    // TearDownTestSuite can delete it even if the cloud then fails to start.
    fake_ = f->release();
    auto c = session::testing::VaultCloud::Start("assistant-cloud", Fixtures());
    ASSERT_TRUE(c) << c.error().text;
    cloud_ = c->release();
    // From here on Web API calls of this process go to the fake. A test that sets another base has
    // to put this one back.
    SetSlackApiUrl(fake_->Base() + "/api");
  }
  static void TearDownTestSuite() {
    delete cloud_;
    delete fake_;
    cloud_ = nullptr;
    fake_ = nullptr;
  }
  void SetUp() override {
    // A failed assertion in SetUpTestSuite does not stop this function from running, so the
    // pointers are checked before they are used.
    ASSERT_NE(fake_, nullptr);
    ASSERT_NE(cloud_, nullptr);
    auto ui = session::testing::OpenVaultSession(*cloud_);
    ASSERT_TRUE(ui) << ui.error().text;
    ui_ = *ui;
    // Empties the fake's request log, so that the counts and indexes a test checks cover its own
    // calls.
    lib::http::HttpClient http;
    (void)http.Delete(fake_->Base() + "/_requests");
  }
  void TearDown() override {
    runtime::Stop();
    session::testing::CloseVaultSession();
  }
  // If the fetch fails, the test is marked failed and a null value comes back, whose size is 0.
  static json Requests() {
    lib::http::HttpClient http;
    json all;
    EXPECT_TRUE(http.Get(fake_->Base() + "/_requests", &all));
    return all;
  }
  static inline kv::testing::FakeProcess* fake_ = nullptr;
  static inline session::testing::VaultCloud* cloud_ = nullptr;
  std::shared_ptr<session::testing::ScriptedUI::State> ui_;
};

}  // namespace kv::nodes::assistant::testing

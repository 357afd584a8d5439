// The vault item node: its selection checks and texts, the item written where the flow wants it, and the
// credential reaching the next node while it never appears in a pushed event or a log line.
#include "nodes/vault/get_item.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "lib/codec/codec.h"
#include "messaging/conn.h"
#include "runtime/compress.h"
#include "runtime/runstate.h"
#include "runtime/testing/test_nodes.h"
#include "session/vault_testing.h"

namespace kv::nodes::vault {
namespace {

using namespace std::chrono;

// The call runs while static objects are initialised, which is before the tests start. GoogleTest
// owns the environment and deletes it; the pointer is kept just to have something to initialise.
[[maybe_unused]] ::testing::Environment* const bus =
    ::testing::AddGlobalTestEnvironment(new runtime::testing::BusEnvironment);

// The quote in the middle makes the JSON form differ from the plain one, as it is written \"
// there. Searches for a leak therefore look for "n0de-p", the part before the quote, which reads
// the same in both forms.
constexpr const char* kPassword = "n0de-p\"assword";

nlohmann::json Fixtures() {
  return session::testing::OneVaultFixtures(
      nlohmann::json::array({session::testing::LoginItemFixture("login", "alice", kPassword)}));
}

// Members of extra replace those with the same key, which is how the flow test sets its own guid.
// A null extra is skipped, because update() throws on anything but an object.
nlohmann::json Config(nlohmann::json extra) {
  nlohmann::json c = {
      {"guid", "vg1"}, {"name", "vault"}, {"OutItem", {{"name", "cred"}, {"scope", "Message"}}}};
  if (extra.is_object()) c.update(extra);
  return c;
}

// Goes through OnMessage and not Work, so message parsing and ContinueOnError are covered too. The
// decode check is an EXPECT because ASSERT macros can't be used in a function that returns a
// value.
runtime::Outcome<runtime::Output> RunNode(const nlohmann::json& config, std::string_view msg) {
  VaultGetItemConfig rec;
  EXPECT_TRUE(json::Decode(config, rec));
  VaultGetItemNode node(rec);
  return node.OnMessage({}, msg);
}

// The cases follow the order of the checks in Work: vault, then item, then fetch. The ids "v" and
// "i" of the last case pass both selection checks, so its error comes from the fetch.
TEST(VaultGetItemNodeTest, RefusesWhatIsNotSelected) {
  session::ResetVaults();
  struct Case {
    const char* name;
    nlohmann::json extra;
    const char* code;
    const char* message;
  } cases[] = {
      {"no credentials member", nlohmann::json::object(), "Core.Vault.GetItem.ErrVault",
       "Vault has to be selected"},
      {"null credentials",
       {{"OptCredentials", nullptr}},
       "Core.Vault.GetItem.ErrVault",
       "Vault has to be selected"},
      {"vault _",
       {{"OptCredentials", {{"vaultId", "_"}, {"itemId", "i"}}}},
       "Core.Vault.GetItem.ErrVault",
       "Vault has to be selected"},
      {"vault empty",
       {{"OptCredentials", {{"vaultId", ""}, {"itemId", "i"}}}},
       "Core.Vault.GetItem.ErrVault",
       "Vault has to be selected"},
      {"item empty",
       {{"OptCredentials", {{"vaultId", "v"}, {"itemId", ""}}}},
       "Core.Vault.GetItem.ErrVaultItem",
       "Vault item has to be  selected"},
      {"item _",
       {{"OptCredentials", {{"vaultId", "v"}, {"itemId", "_"}}}},
       "Core.Vault.GetItem.ErrVaultItem",
       "Vault item has to be  selected"},
      {"unknown item",
       {{"OptCredentials", {{"vaultId", "v"}, {"itemId", "i"}}}},
       "Core.Vault.GetItem.ErrCredentials",
       "Credentials parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = RunNode(Config(c.extra), R"({"id":"m"})");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    EXPECT_EQ(out.error().Message, c.message);
    // With ContinueOnError the input passes on unchanged.
    nlohmann::json lenient = Config(c.extra);
    lenient["ContinueOnError"] = true;
    auto passed = RunNode(lenient, R"({"id":"m"})");
    ASSERT_TRUE(passed);
    EXPECT_TRUE(passed->is_none());
  }
  // This configuration has no credentials, yet the parse error is what comes back: the message is
  // parsed before Work looks at the selection. The code has no "GetItem" part because Codes()
  // overrides it for this one failure.
  auto bad = RunNode(Config({}), "not json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Code, "Core.Vault.ErrOnMessage");
  EXPECT_EQ(bad.error().Message, "Message parse error");
}

TEST(VaultGetItemFactoryTest, RefusesAConfigurationThatDoesNotDecode) {
  runtime::WorkerFactory<VaultGetItemNode> factory;
  // The three texts fail at different depths: a string where the credentials object belongs, a
  // number as the vault id, and an array in place of the whole configuration.
  for (std::string_view config : {R"({"OptCredentials":"v"})", R"({"OptCredentials":{"vaultId":1}})", "[]"}) {
    SCOPED_TRACE(std::string(config));
    auto r = factory.OnCreate({}, config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, "Core.Vault.GetItem.ErrOnCreate");
    EXPECT_EQ(r.error().Message, "Config parse error");
  }
}

// The cloud is shared by the suite, while each test opens and closes a session of its own against
// it.
class VaultGetItemCloudTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto c = session::testing::VaultCloud::Start("vault-node-cloud", Fixtures());
    ASSERT_TRUE(c) << c.error().text;
    // Ownership passes to the raw static pointer here, and TearDownTestSuite deletes it.
    cloud_ = std::move(*c).release();
    // The suite's setup runs again when the tests are repeated in one process (--gtest_repeat),
    // but the node types must be registered just once.
    static std::once_flag once;
    std::call_once(once, [] {
      runtime::testing::RegisterTestNodes();
      runtime::RegisterNode("vault-get-item", runtime::MakeFactory<VaultGetItemNode>());
    });
  }
  static void TearDownTestSuite() {
    delete cloud_;
    cloud_ = nullptr;
  }
  void SetUp() override {
    // The pointer is still null if the suite's setup failed, and it is dereferenced on the next
    // line.
    ASSERT_NE(cloud_, nullptr);
    auto ui = session::testing::OpenVaultSession(*cloud_);
    ASSERT_TRUE(ui) << ui.error().text;
    ui_ = *ui;
  }
  void TearDown() override {
    // The flow is stopped first, so that no node is left working with a session that has been
    // closed.
    runtime::Stop();
    session::testing::CloseVaultSession();
  }
  static session::testing::VaultCloud* cloud_;
  std::shared_ptr<session::testing::ScriptedUI::State> ui_;
};
session::testing::VaultCloud* VaultGetItemCloudTest::cloud_ = nullptr;

TEST_F(VaultGetItemCloudTest, WritesTheLoginIntoTheMessage) {
  auto out =
      RunNode(Config({{"OptCredentials", {{"vaultId", "v1"}, {"itemId", "login"}}}}), R"({"id":"m","a":1})");
  ASSERT_TRUE(out) << out.error().Message;
  auto msg = nlohmann::json::parse(std::get<std::string>(out->value));
  EXPECT_EQ(msg["cred"], (nlohmann::json{{"username", "alice"}, {"password", kPassword}}));
  EXPECT_EQ(msg["a"], 1);
  // A second message is served from the cache.
  cloud_->ClearRequests();
  ASSERT_TRUE(
      RunNode(Config({{"OptCredentials", {{"vaultId", "v1"}, {"itemId", "login"}}}}), R"({"id":"n"})"));
  // The request list was cleared after the first message, so zero means that the second one caused
  // no fetch. RunNode builds a new node each time, so the cached item is held outside the node.
  EXPECT_EQ(cloud_->Count("/v1/vaults.items.get"), 0);
}

// Follows one credential along two paths: over the bus to the next node, where it must arrive
// intact, and into events and log lines, where it must not appear. The second node fails on
// purpose, because its error event carries the message and so puts the masking to the test.
TEST_F(VaultGetItemCloudTest, TheCredentialReachesTheNextNodeButNoEventOrLogLine) {
  auto pusher = std::make_shared<runtime::testing::RecordingPusher>();
  // Set before the nodes are added, so that events from their creation are recorded and searched
  // as well.
  runtime::SetEventPusher(pusher);
  runtime::testing::LogCapture log;
  // Listens on the failing node's own input subject, so it sees the message as it travels between
  // the two nodes.
  runtime::testing::Tap next("vg-fail.OnMessage");
  runtime::AddNode(
      "vault-get-item", "vg-flow", {{"vg-fail"}},
      Config({{"guid", "vg-flow"}, {"OptCredentials", {{"vaultId", "v1"}, {"itemId", "login"}}}}));
  runtime::AddNode("test-fail", "vg-fail", {}, {{"guid", "vg-fail"}, {"name", "fail"}});
  runtime::Start();
  // Messages travel compressed on the bus, so one sent by hand has to be packed first, and the
  // tapped one is unpacked before it is parsed.
  auto packed = runtime::Compress(R"({"id":"m1"})");
  ASSERT_TRUE(packed);
  ASSERT_TRUE(messaging::Send("vg-flow.OnMessage", *packed));

  ASSERT_TRUE(next.WaitFor(1, seconds(10)));
  auto plain = runtime::Decompress(next.Data().at(0));
  ASSERT_TRUE(plain);
  EXPECT_EQ(nlohmann::json::parse(*plain)["cred"]["password"], kPassword) << "the flow keeps the value";

  // The failing next node reports the message, credential included, as an error event.
  ASSERT_TRUE(pusher->WaitFor([](const nlohmann::json& e) { return e.value("type", "") == "error"; }));
  runtime::Stop();
  runtime::SetEventPusher(nullptr);
  std::string escaped = json::Quote(kPassword);
  escaped = escaped.substr(1, escaped.size() - 2);
  // The search for the password alone would also pass if the error event had left the message out;
  // finding the mask shows that the credential was there and was replaced.
  bool sawMask = false;
  for (const auto& e : pusher->Events()) {
    // Searching the dumped event covers all its members at once, including a payload that is
    // itself JSON text.
    std::string text = e.dump();
    EXPECT_EQ(text.find("n0de-p"), std::string::npos) << text;
    if (e.value("type", "") == "error") sawMask = e.value("payload", "").find("***") != std::string::npos;
  }
  EXPECT_TRUE(sawMask) << "the error event's payload carries the masked credential";
  for (const auto& line : log.Lines()) EXPECT_EQ(line.msg.find("n0de-p"), std::string::npos) << line.msg;
  EXPECT_EQ(log.Plain().find("n0de-p"), std::string::npos);
}

}  // namespace
}  // namespace kv::nodes::vault

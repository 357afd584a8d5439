// The vault chain against the test cloud over TLS: every category, the error texts, the secret key prompt
// and its check, the stored entry, the item cache and its keys.
#include "session/vault.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "lib/codec/codec.h"
#include "lib/http/testing/stall_server.h"
#include "lib/srp/kdf.h"
#include "platform/secret_store.h"
#include "runtime/runstate.h"
#include "runtime/testing/test_nodes.h"
#include "session/credentials.h"
#include "session/vault_crypto.h"
#include "session/vault_testing.h"

namespace kv::session {
namespace {

using testing::InstallScriptedUI;
using testing::VaultCloud;

// Runs the credential and vault calls against one test cloud shared by the suite, and checks
// results, error texts, prompts, request counts and the secret store on disk. Each test starts
// with opened vaults, an empty secret store and a scripted UI whose queued answers stand for what
// the user types. A typical test queues secret keys with Answer, calls GetCredentials, then
// compares Labels() and the cloud's request count with what prompting and caching should have
// produced. The session state is process-wide, so SetUp and TearDown must bring it back to a known
// point around each test.
const std::string kSecret1 = lib::codec::Base64Encode("0123456789abcdef0123456789ABCDEF");
// This key is 16 bytes long where kSecret1 has 32, so the two vaults cover two secret key lengths.
const std::string kSecret2 = lib::codec::Base64Encode("second-vault-key");

// Builds the cloud's content. The first vault holds one good item for each of the categories 1 to
// 6, followed by items that are incomplete, of an unknown category, wrongly typed or not JSON.
// Tests refer to items by id and count on these exact values, so a change here must be carried
// into the expected texts.
nlohmann::json Fixtures() {
  nlohmann::json v1items = nlohmann::json::array({
      {{"id", "login"},
       {"category", 1},
       {"name", "Shop"},
       {"data", {{"username", "alice"}, {"password", "pa\"ss<w>rd\\1"}, {"extra", 1}}}},
      {{"id", "email"},
       {"category", 2},
       {"data",
        {{"inbox",
          {{"type", "imap"},
           {"server", "imap.example.com"},
           {"port", 993},
           {"username", "a"},
           {"password", "inbox-secret"}}},
         {"smtp",
          {{"server", "smtp.example.com"}, {"port", 587}, {"username", "a"}, {"password", "smtp-secret"}}}}}},
      {{"id", "card"},
       {"category", 3},
       {"data",
        {{"cardholder", "A. Liddell"},
         {"type", "visa"},
         {"cardnumber", "4111111111111111"},
         {"cvv", "123"},
         {"expDate", "12/29"}}}},
      {{"id", "token"}, {"category", 4}, {"data", {{"VALUE", "tok-abcdef"}}}},
      {{"id", "db"},
       {"category", 5},
       {"data",
        {{"type", "postgres"},
         {"server", "db.local"},
         {"port", "5432"},
         {"database", "main"},
         {"username", "dba"},
         {"password", "db-secret"},
         {"sid", "s1"}}}},
      {{"id", "doc"},
       {"category", 6},
       {"data", {{"filename", "sa.json"}, {"content", "{\"k\":\"document-body\"}"}}}},
      {{"id", "partial"}, {"category", 1}, {"data", {{"username", "only"}}}},
      {{"id", "cat7"}, {"category", 7}, {"data", {{"username", "x"}}}},
      {{"id", "badport"}, {"category", 2}, {"data", {{"inbox", {{"port", "993"}}}}}},
      {{"id", "dbnum"}, {"category", 5}, {"data", {{"port", 5432}}}},
      {{"id", "notjson"}, {"category", 1}, {"data_text", "secret-text-not-json"}},
      // 16 bytes ending in 0: kept whole. 16 bytes ending in 0x20: a filler longer than the data.
      {{"id", "zero"}, {"category", 4}, {"plain_hex", "7b2276616c7565223a2278227d202000"}},
      {{"id", "bigpad"}, {"category", 4}, {"plain_hex", "7b2276616c7565223a2278227d202020"}},
      {{"id", "shared"}, {"category", 4}, {"data", {{"value", "from-vault-one"}}}},
  });
  // The id "shared" also exists in the first vault with another value, so a cache keyed by item id
  // alone would return the wrong text.
  nlohmann::json v2items = nlohmann::json::array({
      {{"id", "shared"}, {"category", 4}, {"data", {{"value", "from-vault-two"}}}},
  });
  // The slash in "v/two" sends an id with a path separator through the vault calls. The names
  // matter too, as they appear in the expected prompt labels.
  nlohmann::json vaults = nlohmann::json::array({
      {{"id", "v-one"}, {"name", "Main Vault"}, {"secret_key", kSecret1}, {"items", v1items}},
      {{"id", "v/two"}, {"name", "Second"}, {"secret_key", kSecret2}, {"items", v2items}},
  });
  return {{"workspaces",
           {{{"domain", "*"},
             {"users",
              {{{"username", testing::kVaultUser},
                {"password", testing::kVaultPassword},
                {"salt", testing::kVaultLoginSalt},
                {"vaults", vaults}}}}}}}};
}

// The cloud lives for the whole suite, while the UI script, secret store, key set and request log
// are renewed for each test. The counts a test checks are therefore its own, whatever ran before
// it.
class VaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto c = VaultCloud::Start("vault-cloud", Fixtures());
    // A failed ASSERT only leaves this function. cloud_ then stays null, and the check at the top
    // of SetUp fails each test instead of letting it dereference the pointer.
    ASSERT_TRUE(c) << c.error().text;
    // Ownership moves to the raw static pointer, and TearDownTestSuite deletes it.
    cloud_ = std::move(*c).release();
  }
  static void TearDownTestSuite() {
    delete cloud_;
    cloud_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(cloud_, nullptr);
    // A test that stopped at a failed ASSERT may have left the cloud in a failure mode, so the
    // mode is reset before the login.
    ASSERT_TRUE(cloud_->SetMode("normal"));
    InstallSecretFilter();
    // A secret key stored by an earlier test would otherwise be found, and the prompt that many
    // tests count would not appear.
    std::filesystem::remove_all(*platform::SecretStoreDir());
    ASSERT_TRUE(cloud_->OpenAsLogin());
    ui_ = InstallScriptedUI();
    // This comes last so that requests made while logging in are not part of the counts.
    cloud_->ClearRequests();
  }
  void TearDown() override {
    input::SetUI(nullptr);
    // Key set, vault table, API base and cached items outlive the fixture object.
    // AFlowStopEndsAnItemFetchAtOnce, for one, changes the API base and relies on this to undo it.
    ResetVaults();
    ClearSecrets();
  }
  // Queues the right secret key for each of the next n prompts.
  void Answer(std::vector<std::string> answers) {
    // Answers are added behind those still waiting, so a test can call this again between steps.
    std::lock_guard lock(ui_->mu);
    for (auto& a : answers) ui_->answers.push_back(std::move(a));
  }
  std::vector<std::string> Labels() {
    std::lock_guard lock(ui_->mu);
    // A copy is returned, so callers compare it after the lock has been released.
    return ui_->labels;
  }

  static VaultCloud* cloud_;
  runtime::testing::LogCapture log_;
  std::shared_ptr<testing::ScriptedUI::State> ui_;
};
VaultCloud* VaultTest::cloud_ = nullptr;

TEST_F(VaultTest, EveryCategoryDecodesIntoItsRecord) {
  Answer({kSecret1});
  struct Case {
    const char* item;
    // The index of the alternative in the returned variant, one less than the item's category:
    // "card" has category 3 and index 2.
    std::size_t kind;
    const char* json;
  } cases[] = {
      {"login", 0, R"({"username":"alice","password":"pa\"ss\u003cw\u003erd\\1"})"},
      {"email", 1,
       R"({"inbox":{"type":"imap","server":"imap.example.com","port":993,"username":"a","password":"inbox-secret"},)"
       R"("smtp":{"server":"smtp.example.com","port":587,"username":"a","password":"smtp-secret"}})"},
      {"card", 2,
       R"({"cardholder":"A. Liddell","type":"visa","cardnumber":"4111111111111111","cvv":"123","expDate":"12/29"})"},
      {"token", 3, R"({"value":"tok-abcdef"})"},
      {"db", 4,
       R"({"type":"postgres","server":"db.local","port":"5432","database":"main","username":"dba","password":"db-secret","sid":"s1"})"},
      {"doc", 5, R"({"filename":"sa.json","content":"{\"k\":\"document-body\"}"})"},
      {"partial", 0, R"({"username":"only","password":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    auto rec = GetCredentials("v-one", c.item);
    ASSERT_TRUE(rec) << rec.error().text;
    EXPECT_EQ(rec->index(), c.kind);
    EXPECT_EQ(CredentialJsonText(*rec), c.json);
    // The second route to the same item must produce the same text as the record just converted.
    auto viaFetcher = FetchCredentialsJson("v-one", c.item);
    ASSERT_TRUE(viaFetcher);
    EXPECT_EQ(*viaFetcher, c.json);
  }
  // Seven items are read with one queued answer, so a second prompt would find the queue empty and
  // fail its case.
  EXPECT_EQ(Labels(), std::vector<std::string>{"Enter 'Main Vault' Vault Secret Key"}) << "asked once";
  EXPECT_EQ(ui_->masks.at(0), U'*');
}

TEST_F(VaultTest, FailuresGiveTheirTexts) {
  Answer({kSecret1});
  struct Case {
    const char* vault;
    const char* item;
    const char* want;  // "" for the JSON reader's own text
  } cases[] = {
      {"", "login", "invalid_arguments"},
      {"v-one", "", "invalid_arguments"},
      {"v-one", "nothing-here", "vault_item_not_found"},
      {"no-such-vault", "login", "vault_item_not_found"},
      {"v-one", "cat7", "vault_item_parse_error"},
      {"v-one", "bigpad", "vault_item_not_found"},
      {"v-one", "badport", ""},
      {"v-one", "dbnum", ""},
      {"v-one", "notjson", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vault) + "/" + c.item);
    auto rec = GetCredentials(c.vault, c.item);
    ASSERT_FALSE(rec);
    if (*c.want) {
      EXPECT_EQ(rec.error().text, c.want);
      continue;
    }
    // The JSON reader's wording is left open. The error only has to be non-empty, differ from the
    // three fixed texts and not quote the item's content.
    for (const char* other : {"invalid_arguments", "vault_item_not_found", "vault_item_parse_error"}) {
      EXPECT_NE(rec.error().text, other);
    }
    EXPECT_FALSE(rec.error().text.empty());
    EXPECT_EQ(rec.error().text.find("secret-text"), std::string::npos) << "no data in the error";
  }
  // Nine cases less the two with an empty id leave 7. The unknown vault is among them, since its
  // request is still sent.
  EXPECT_EQ(cloud_->Count("/v1/vaults.items.get"), 7) << "empty ids make no request";
}

TEST_F(VaultTest, AFillerOfZeroKeepsEveryByte) {
  Answer({kSecret1});
  auto item = GetVaultItem("v-one", "zero");
  ASSERT_TRUE(item) << item.error().text;
  // The length 16 is given because the text ends in a zero byte, which a plain C string would
  // lose: 13 characters of JSON, two spaces and the zero. A filler count of 0 makes Unpad drop
  // nothing.
  EXPECT_EQ(item->Data, std::string("{\"value\":\"x\"}  \0", 16));
  EXPECT_EQ(item->Category, 4);
}

TEST_F(VaultTest, AWrongSecretKeyIsNotStoredAndAskedAgain) {
  // The first answer has the right length but a different last character, the second is not
  // base64, and the third is valid base64 for only 5 bytes. The right key comes fourth.
  Answer({lib::codec::Base64Encode("0123456789abcdef0123456789ABCDEX"), "not base64!", "c2hvcnQ=", kSecret1});
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto rec = GetCredentials("v-one", "token");
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().text, "vault_item_not_found");
    // A wrong key must not reach the store, or the next request would use it instead of prompting
    // again.
    EXPECT_FALSE(platform::ReadSecret("kelvardine", "v-one")) << "nothing stored";
  }
  auto rec = GetCredentials("v-one", "token");
  ASSERT_TRUE(rec) << rec.error().text;
  EXPECT_EQ(std::get<APIKeyTokenItem>(*rec).Value, "tok-abcdef");
  // Three refused answers and one accepted make 4 prompts. The later "login" request leaves the
  // number unchanged.
  EXPECT_EQ(Labels().size(), 4u);
  // Stored now: another item of the vault asks nothing.
  ASSERT_TRUE(GetCredentials("v-one", "login"));
  EXPECT_EQ(Labels().size(), 4u);
}

TEST_F(VaultTest, APromptThatFailsFailsTheRequest) {
  auto rec = GetCredentials("v-one", "token");  // no answers queued
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().text, "vault_item_not_found");
  // One label shows that the prompt was shown and that its failure was not followed by another
  // try.
  EXPECT_EQ(Labels().size(), 1u);
}

// The stored value, decrypted by hand with the user's key pair as the cloud hands it out.
std::string DecryptStored(VaultCloud& cloud, const std::string& stored) {
  // The vaults are opened again here with a separate SRP client, so the check does not depend on
  // the key set held by the code under test.
  lib::http::HttpClient http;
  http.SetBearerToken(cloud.token());
  nlohmann::json ch, open;
  EXPECT_TRUE(http.Get(cloud.base() + "/v1/vaults.challenge", &ch));
  auto group = lib::srp::GetParams(4096);
  auto client = lib::srp::NewClient(*group, *lib::srp::DecodeHex(ch.value("salt", "")), testing::kVaultUser,
                                    testing::kVaultPassword, lib::srp::GenKey());
  // The server's B must be set before M1 is computed, because M1 proves knowledge of the shared
  // secret that B goes into.
  EXPECT_TRUE(client->SetB(*lib::srp::DecodeHexNumber(ch.value("b", ""))));
  nlohmann::json body = {{"a", lib::srp::EncodeHex(client->ComputeA())},
                         {"m1", lib::srp::EncodeHex(*client->ComputeM1())}};
  EXPECT_TRUE(http.Post(cloud.base() + "/v1/vaults.open", body, &open));
  // Two salts are in use: the one from the vault challenge went into the SRP client above, while
  // the master key needs the login salt.
  auto salt = *lib::srp::DecodeHex(testing::kVaultLoginSalt);
  auto mk = *lib::srp::GetX(salt, testing::kVaultUser, testing::kVaultPassword);  // the same derivation
  auto iv = *lib::codec::HexDecode(open["keys"]["iv"].get<std::string>());
  auto enc = *lib::codec::HexDecode(open["keys"]["enc_priv_key"].get<std::string>());
  // The filler is still at the end of this text. It does no harm, since the PEM reader ignores
  // whatever follows the key's end line.
  auto pem = vaultcrypto::AesCbcDecrypt(std::string(mk.begin(), mk.end()), iv, enc);
  EXPECT_TRUE(pem);
  auto secret = vaultcrypto::RsaOaepDecrypt(*pem, *lib::codec::Base64Decode(stored));
  EXPECT_TRUE(secret) << secret.error().text;
  // A failed decryption gives an empty string, which differs from the secret the callers expect,
  // so their comparison fails as well.
  return secret.value_or("");
}

TEST_F(VaultTest, TheStoredEntryHoldsOnlyTheWrappedSecret) {
  Answer({kSecret1});
  ASSERT_TRUE(GetCredentials("v-one", "login"));
  auto stored = platform::ReadSecret("kelvardine", "v-one");
  ASSERT_TRUE(stored);
  // This looks for the secret in its base64 form; the search through the files below looks for the
  // decoded bytes.
  EXPECT_EQ(stored->find(kSecret1), std::string::npos);
  EXPECT_EQ(DecryptStored(*cloud_, *stored), *lib::codec::Base64Decode(kSecret1));

  std::string dir = *platform::SecretStoreDir();
  struct stat st {};
  // lstat does not follow links, so a symbolic link in place of the directory or a file would be
  // seen as one. The mask 0777 leaves only the permission bits for comparison.
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    ++files;
    ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
    std::ifstream in(e.path());
    std::string body((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(body.find("0123456789abcdef"), std::string::npos);
  }
  // One vault key was stored, so one file is expected; the loop counts every entry, whatever its
  // name.
  EXPECT_EQ(files, 1) << "no temporary file left behind";
}

TEST_F(VaultTest, AStoredEntryThatNoLongerDecryptsIsAskedAgain) {
  // An entry wrapped for another key pair, as after the user's keys changed.
  EVP_PKEY* other = EVP_RSA_gen(2048);
  ASSERT_NE(other, nullptr);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, other);
  char* p = nullptr;
  long n = BIO_get_mem_data(bio, &p);
  // p points into the BIO's own memory, so the text has to be copied before BIO_free.
  std::string pub(p, static_cast<std::size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(other);
  auto wrapped = vaultcrypto::RsaOaepEncrypt(pub, *lib::codec::Base64Decode(kSecret1));
  ASSERT_TRUE(wrapped);
  struct Case {
    const char* name;
    // The first entry is valid base64 and fails only at the RSA step, while the second already
    // fails at base64 decoding. Both must lead to a new prompt.
    std::string stored;
  } cases[] = {{"other key pair", lib::codec::Base64Encode(*wrapped)}, {"not base64", "%%%"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the second case would get "token" from the item cache and never read the broken
    // entry.
    ClearCachedItems();
    ASSERT_TRUE(platform::WriteSecret("kelvardine", "v-one", c.stored));
    // Labels pile up over the cases, so the expected number is counted from here.
    std::size_t asked = Labels().size();
    Answer({kSecret1});
    auto rec = GetCredentials("v-one", "token");
    ASSERT_TRUE(rec) << rec.error().text;
    EXPECT_EQ(Labels().size(), asked + 1);
    auto now = platform::ReadSecret("kelvardine", "v-one");
    ASSERT_TRUE(now);
    EXPECT_NE(*now, c.stored) << "replaced by a working entry";
    EXPECT_EQ(DecryptStored(*cloud_, *now), *lib::codec::Base64Decode(kSecret1));
  }
}

TEST_F(VaultTest, TheSameItemIdInTwoVaultsStaysApart) {
  Answer({kSecret1, kSecret2});
  // The first round fetches and prompts once per vault. The second is answered from the cache, so
  // the request count stays at 2 and no further answers are needed.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto one = GetCredentials("v-one", "shared");
    auto two = GetCredentials("v/two", "shared");
    ASSERT_TRUE(one) << one.error().text;
    ASSERT_TRUE(two) << two.error().text;
    EXPECT_EQ(std::get<APIKeyTokenItem>(*one).Value, "from-vault-one");
    EXPECT_EQ(std::get<APIKeyTokenItem>(*two).Value, "from-vault-two");
  }
  EXPECT_EQ(cloud_->Count("/v1/vaults.items.get"), 2) << "cached per vault and item";
  EXPECT_EQ(Labels(), (std::vector<std::string>{"Enter 'Main Vault' Vault Secret Key",
                                                "Enter 'Second' Vault Secret Key"}));
}

TEST_F(VaultTest, ItemsAreCachedUntilTheFlowStops) {
  Answer({kSecret1});
  runtime::Start();
  ASSERT_TRUE(GetCredentials("v-one", "login"));
  ASSERT_TRUE(GetCredentials("v-one", "login"));
  EXPECT_EQ(cloud_->Count("/v1/vaults.items.get"), 1);
  // The stop empties the item cache but not the secret store, so the third request is fetched
  // again, making 2, while the prompt count stays at 1.
  runtime::Stop();
  ASSERT_TRUE(GetCredentials("v-one", "login"));
  EXPECT_EQ(cloud_->Count("/v1/vaults.items.get"), 2);
  EXPECT_EQ(Labels().size(), 1u) << "the stored entry serves after the stop";
}

TEST_F(VaultTest, WithoutOpenVaultsEveryItemIsNotFound) {
  // SetUp has already opened the vaults, so the key set has to be forgotten by hand.
  SetKeySet(std::nullopt);
  // An answer is queued on purpose: the empty label list then shows that no prompt came up, not
  // just that one failed.
  Answer({kSecret1});
  auto rec = GetCredentials("v-one", "login");
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().text, "vault_item_not_found");
  EXPECT_TRUE(Labels().empty()) << "no prompt without keys";
}

TEST_F(VaultTest, AFlowStopEndsAnItemFetchAtOnce) {
  lib::http::testing::StallServer stall;
  runtime::Start();
  // Set after SetUp has logged in against the real test cloud, so only the item request goes to
  // the stalling server.
  SetVaultApiUrl(stall.Url());
  // The result is assigned inside the lambda, so it starts empty, and has_value() later shows that
  // the call returned. decltype takes the type without calling GetCredentials.
  std::optional<decltype(GetCredentials("", ""))> rec;
  auto took = lib::http::testing::TimeFromStopToReturn(
      stall, [] { runtime::Stop(); }, [&] { rec = GetCredentials("v-one", "login"); });
  runtime::Stop();
  // A fetch that failed before connecting would also return quickly and pass the time limit. No
  // waiting time is needed, as the connection must already have been made.
  EXPECT_TRUE(stall.WaitForConnection(std::chrono::milliseconds(0))) << "the fetch never reached the server";
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  ASSERT_TRUE(rec.has_value());
  EXPECT_FALSE(rec->has_value());
}

TEST_F(VaultTest, OpeningFailuresGiveTheirTexts) {
  struct Case {
    const char* mode;
    const char* password;
    const char* want;
    const char* line;  // console line, "" for none
  } cases[] = {
      {"vaults_challenge_not_ok", testing::kVaultPassword, "Failed to get vault challenge",
       "Failed to get vault challenge"},
      {"vaults_open_not_ok", testing::kVaultPassword, "vaults_refused", ""},
      {"vaults_bad_m2", testing::kVaultPassword, "M2 didn't check", ""},
      {"normal", "wrong password", "invalid_credentials", ""},
      {"unreachable", testing::kVaultPassword, "Server connection failed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(cloud_->SetMode(c.mode));
    // A new capture for each case keeps the messages of earlier cases out of the exact comparison.
    runtime::testing::LogCapture log;
    auto r = OpenVaults(cloud_->token(), testing::kVaultUser, c.password);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.want);
    auto msgs = log.Messages();
    if (*c.line) {
      EXPECT_EQ(msgs, std::vector<std::string>{c.line});
      ASSERT_FALSE(log.Lines().empty());
      EXPECT_EQ(log.Lines()[0].level, runtime::LogLevel::Error);
      EXPECT_FALSE(log.Lines()[0].file_copy);
    } else {
      EXPECT_TRUE(msgs.empty());
    }
  }
  ASSERT_TRUE(cloud_->SetMode("normal"));
}

TEST_F(VaultTest, AListThatIsNotOkLeavesTheTableAndSaysSo) {
  ASSERT_TRUE(cloud_->SetMode("vaults_list_not_ok"));
  runtime::testing::LogCapture log;
  // An answer that is not ok counts as success and shows only in the log, whereas the unreachable
  // server below makes the call itself fail.
  EXPECT_TRUE(GetVaults(cloud_->token()));
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"Failed to get vaults"});
  ASSERT_TRUE(cloud_->SetMode("unreachable"));
  EXPECT_FALSE(GetVaults(cloud_->token()));
  ASSERT_TRUE(cloud_->SetMode("normal"));
}

}  // namespace
}  // namespace kv::session

// Item records read by category, and the masking of registered secret values in outgoing text.
#include "session/credentials.h"

#include <gtest/gtest.h>

#include "json/writer.h"
#include "runtime/events.h"
#include "runtime/log.h"
#include "runtime/testing/test_nodes.h"

namespace kv::session {
namespace {

// The registry and the installed filter are process-wide, so clearing after each test keeps one
// test's values from masking text in the next; the filter itself stays installed.
class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallSecretFilter(); }
  void TearDown() override { ClearSecrets(); }
};

TEST(ParseCredentialTest, ReadsEachCategoryAndRefusesOthers) {
  // The rows also pin down the reader: keys match in any letter case, unknown keys are dropped,
  // and port must be a number in category 2 but text in category 5.
  struct Case {
    std::int64_t category;
    const char* data;
    const char* want;  // JSON text of the record, or "!" + error text, or "!*" for the reader's error
  } cases[] = {
      {1, R"({"Username":"u","PASSWORD":"p","other":[1]})", R"({"username":"u","password":"p"})"},
      {2, R"({"inbox":{"port":1},"smtp":{"port":2}})",
       R"({"inbox":{"type":"","server":"","port":1,"username":"","password":""},"smtp":{"server":"","port":2,"username":"","password":""}})"},
      {3, R"({"expdate":"1/2"})", R"({"cardholder":"","type":"","cardnumber":"","cvv":"","expDate":"1/2"})"},
      {4, R"({"value":"v"})", R"({"value":"v"})"},
      {5, R"({"port":"1"})",
       R"({"type":"","server":"","port":"1","database":"","username":"","password":"","sid":""})"},
      {6, R"({"content":"c"})", R"({"filename":"","content":"c"})"},
      {0, R"({})", "!vault_item_parse_error"},
      {7, R"({})", "!vault_item_parse_error"},
      {2, R"({"inbox":{"port":"1"}})", "!*"},
      {5, R"({"port":1})", "!*"},
      {1, R"(hunter2)", "!*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.category) + " " + c.data);
    auto rec = ParseCredential(c.category, c.data);
    std::string want = c.want;
    if (want == "!*") {
      ASSERT_FALSE(rec);
      EXPECT_NE(rec.error().text, "vault_item_parse_error");
      // hunter2 is not JSON, and a parser error may quote it; this and the next check hold
      // ReaderFailure to cutting that fragment off.
      EXPECT_EQ(rec.error().text.find("hunter2"), std::string::npos);
      EXPECT_EQ(rec.error().text.find("last read"), std::string::npos);
    } else if (want[0] == '!') {
      ASSERT_FALSE(rec);
      EXPECT_EQ(rec.error().text, want.substr(1));
    } else {
      ASSERT_TRUE(rec) << rec.error().text;
      EXPECT_EQ(CredentialJsonText(*rec), want);
    }
  }
}

TEST(CredentialsRecordTest, ReadsTheReferenceKeys) {
  Credentials c;
  ASSERT_TRUE(json::Decode(R"({"vaultId":"v","ItemID":"i"})", c));
  EXPECT_EQ(c.VaultId, "v");
  EXPECT_EQ(c.ItemId, "i");
}

TEST_F(SecretsTest, MasksRawAndEscapedForms) {
  // The quote, backslash and angle brackets make the raw, once-escaped and twice-escaped texts all
  // differ, so masking them depends on separate registered forms.
  RegisterSecret("pa\"ss<w>rd\\1");
  // Three bytes fall under the whole-token rule: quotes or spaces around 123 let it be masked,
  // while the digits and letters touching it in 1700000123456 and abc123 do not.
  RegisterSecret("123");
  // Twelve bytes are over the short limit, so the trailing s in s3cr3t-tokens does not stop the
  // mask.
  RegisterSecret("s3cr3t-token");
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"login with pa\"ss<w>rd\\1 done", "login with *** done"},
      {json::Quote("pa\"ss<w>rd\\1"), "\"***\""},                                // Go-style escapes
      {nlohmann::json("pa\"ss<w>rd\\1").dump(), "\"***\""},                      // plain '<'
      {json::Quote(json::Quote("x pa\"ss<w>rd\\1")), json::Quote("\"x ***\"")},  // twice
      {R"({"cvv":"123","timestamp":1700000123456})", R"({"cvv":"***","timestamp":1700000123456})"},
      {"abc123 123 x123", "abc123 *** x123"},
      {"a s3cr3t-tokens b", "a ***s b"},
      {"nothing here", "nothing here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(MaskSecrets(c.in), c.want);
  }
  ClearSecrets();
  EXPECT_EQ(MaskSecrets("s3cr3t-token"), "s3cr3t-token");
  EXPECT_FALSE(HaveSecrets());
}

TEST_F(SecretsTest, RecordsRegisterTheirSecretFieldsOnly) {
  RegisterSecrets(CreditCardItem{"Holder Name", "visa", "4111111111111111", "987", "12/29"});
  RegisterSecrets(DocumentItem{"f.json", R"({"private_key":"-----BEGIN KEY-----abcdefgh","id":"x"})"});
  EXPECT_EQ(MaskSecrets("Holder Name 4111111111111111 987 12/29"), "Holder Name *** *** 12/29");
  // The private_key text is 27 bytes, over the 16 needed for a member to be registered by itself;
  // the document as a whole could not match here because its braces and keys are absent.
  EXPECT_EQ(MaskSecrets("key -----BEGIN KEY-----abcdefgh"), "key ***");
}

TEST_F(SecretsTest, PushedEventsAndLogLinesAreMasked) {
  RegisterSecret("hunter22");
  auto pusher = std::make_shared<runtime::testing::RecordingPusher>();
  runtime::SetEventPusher(pusher);
  {
    runtime::testing::LogCapture log;
    runtime::LogInfo("password is hunter22");
    runtime::ConsoleError("again hunter22");
    runtime::PrintPlain("plain hunter22\n");
    ASSERT_TRUE(runtime::Debug("n1", "m1", nlohmann::json{{"cred", {{"password", "hunter22"}}}}));
    ASSERT_TRUE(runtime::Log("info", "log hunter22"));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"password is ***", "again ***"}));
    EXPECT_EQ(log.Plain(), "plain ***\n");
  }
  runtime::SetEventPusher(nullptr);
  auto events = pusher->Events();
  // Five texts go out, but only the Debug and Log calls reach the pusher; the other three were
  // checked through LogCapture.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e.dump().find("hunter22"), std::string::npos) << e.dump();
  // The payload is itself JSON text, and the mask replaces only the value inside its quotes, so
  // the text stays parseable.
  EXPECT_EQ(events[0]["payload"], R"({"cred":{"password":"***"}})");
}

}  // namespace
}  // namespace kv::session

// The mail nodes against real servers started by testing/mail/mail_servers.py: Debian's dovecot (IMAP over
// implicit TLS, folders seeded with messages made by Python's email package) and aiosmtpd (STARTTLS with
// AUTH, implicit TLS with AUTH LOGIN, plain), with the credentials coming from the test cloud's vault.
// Flags are checked with Python's imaplib (testing/mail/probe.py), sent mail with Python's email package.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "lib/codec/codec.h"
#include "nodes/mail/act.h"
#include "nodes/mail/imap_client.h"
#include "nodes/mail/mime.h"
#include "nodes/mail/read.h"
#include "nodes/mail/send.h"
#include "runtime/runstate.h"
#include "runtime/testing/run_node.h"
#include "runtime/testing/test_nodes.h"
#include "session/credentials.h"
#include "session/vault_testing.h"
#include "testing/google/fake_process.h"

namespace kv::nodes::mail {
namespace {

using nlohmann::json;
using runtime::testing::Ref;
using runtime::testing::RunNode;

// Runs the mail nodes end to end: a JSON configuration goes through RunNode, the node finds its
// server and login in the test vault, talks to a local IMAP or SMTP server, and the test checks
// the output message, the error code or what the server was left with. MailTest starts servers and
// vault once for the suite and opens a vault session around each test. Received mail is read back
// from JSON files, flags through a Python probe. Flags last for the whole suite, so tests that
// change them use other folders than the one expected to stay unread.
[[maybe_unused]] ::testing::Environment* const bus =
    ::testing::AddGlobalTestEnvironment(new runtime::testing::BusEnvironment);

constexpr const char* kImapPassword = "imap-pw-Quartz7";
constexpr const char* kSmtpPassword = "smtp-pw-Basalt9";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds one vault item with an inbox half and an smtp half. The IMAP user is fixed, while the
// SMTP user may be empty for a server used without a login; a half that a test never dials gets
// port 0 and empty texts.
json Item(const std::string& id, int imap_port, const std::string& imap_pw, int smtp_port,
          const std::string& smtp_user, const std::string& smtp_pw) {
  return {
      {"id", id},
      {"category", 2},
      {"data",
       {{"inbox",
         {{"type", "imap"},
          {"server", "127.0.0.1"},
          {"port", imap_port},
          {"username", "alice"},
          {"password", imap_pw}}},
        {"smtp",
         {{"server", "127.0.0.1"}, {"port", smtp_port}, {"username", smtp_user}, {"password", smtp_pw}}}}}};
}

class MailTest : public ::testing::Test {
 protected:
  // The steps depend on each other: the servers write the ports that the vault items need, and the
  // cloud must be up before the trust file is built, since its start sets SSL_CERT_FILE. A failed
  // assertion leaves at once with the remaining pointers still null, which SetUp checks.
  static void SetUpTestSuite() {
    auto f = kv::testing::FakeProcess::Start("mail/mail_servers.py", kv::testing::PeerDir("mail-servers"));
    ASSERT_TRUE(f) << f.error().text;
    servers_ = f->release();
    std::ifstream ready(servers_->dir() + "/ready");
    std::string word;
    // Each word has the form name=port, so "imaps=4993" would set ports_["imaps"] to 4993; a word
    // without "=" is skipped.
    while (ready >> word) {
      auto eq = word.find('=');
      if (eq != std::string::npos) ports_[word.substr(0, eq)] = std::stoi(word.substr(eq + 1));
    }
    int closed = FreePort();
    // Each item stands for one situation: badpw dials the same ports as mail with wrong passwords,
    // cut and stall log in correctly to servers that fail later, untrusted and closed fail while
    // connecting, and plain and plain-anon differ only in having a login. The last item is of a
    // kind the mail nodes cannot parse.
    json items = json::array({
        Item("mail", P("imaps"), kImapPassword, P("starttls"), "mailer", kSmtpPassword),
        Item("badpw", P("imaps"), "wrong", P("starttls"), "mailer", "wrong"),
        Item("cut", P("cut"), kImapPassword, 0, "", ""),
        Item("stall", P("stall"), kImapPassword, 0, "", ""),
        Item("untrusted", P("untrusted"), kImapPassword, P("untrusted"), "mailer", kSmtpPassword),
        Item("closed", closed, kImapPassword, closed, "", ""),
        Item("plain", 0, "", P("plain"), "mailer", kSmtpPassword),
        Item("plain-anon", 0, "", P("plain"), "", ""),
        session::testing::LoginItemFixture("login", "u", "p4ssw0rd"),
    });
    auto c = session::testing::VaultCloud::Start("mail-cloud", session::testing::OneVaultFixtures(items));
    ASSERT_TRUE(c) << c.error().text;
    cloud_ = c->release();
    // One trust file for both: the cloud's CA (set by the cloud start) and the mail servers' CA.
    std::string bundle = servers_->dir() + "/trust.pem";
    // The old SSL_CERT_FILE must be read before the next statement replaces it. The temporary
    // stream closes at the end of this statement, so the bundle is complete when the variable
    // starts to name it.
    std::ofstream(bundle) << ReadText(std::getenv("SSL_CERT_FILE")) << ReadText(servers_->dir() + "/ca.pem");
    setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete cloud_;
    delete servers_;
    cloud_ = nullptr;
    servers_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(servers_, nullptr);
    ASSERT_NE(cloud_, nullptr);
    auto ui = session::testing::OpenVaultSession(*cloud_);
    ASSERT_TRUE(ui) << ui.error().text;
  }
  // Stop is called even after tests that never called Start; it ends the run state before the
  // vault session closes.
  void TearDown() override {
    runtime::Stop();
    session::testing::CloseVaultSession();
  }

  static int P(const std::string& k) { return ports_.at(k); }
  // A loopback port nothing listens on (a privileged port no test binds).
  static int FreePort() { return 1; }
  static json Cred(const std::string& item) { return {{"vaultId", "v1"}, {"itemId", item}}; }

  // Flags by UID, as Python's imaplib sees them.
  static std::map<std::uint32_t, std::vector<std::string>> Flags(const std::string& folder) {
    // KV_SOURCE_DIR must be set, because the probe's path starts from it. Paths and folder name go
    // to the shell in single quotes, so none of them may hold one.
    const char* src = std::getenv("KV_SOURCE_DIR");
    std::string cmd = "/usr/bin/python3 '" + std::string(src) + "/testing/mail/probe.py' --dir '" +
                      servers_->dir() + "' --port " + std::to_string(P("imaps")) + " '" + folder + "'";
    std::FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    std::map<std::uint32_t, std::vector<std::string>> flags;
    // parse throws when the probe printed no JSON, so a probe that broke cannot pass for a folder
    // without messages.
    json parsed = json::parse(out);
    // JSON object keys are texts; as numbers in a std::map they sort 9 before 10, which lets tests
    // take begin() as the lowest UID and rbegin() as the highest.
    for (auto& [uid, fl] : parsed.items()) flags[std::stoul(uid)] = fl.get<std::vector<std::string>>();
    return flags;
  }

  static runtime::Outcome<runtime::Output> Get(const std::string& folder, std::int64_t top, bool mark = false,
                                               const std::string& item = "mail",
                                               json extra = json::object()) {
    json c = {{"InMailFolder", Ref(folder)},
              {"InTop", Ref(std::to_string(top))},
              {"OutMessages", Ref("out", "Message")},
              {"OptCredentials", Cred(item)},
              {"OptMarkRead", mark}};
    // update replaces whole top-level keys, so a refusal case changes one setting of an otherwise
    // valid configuration, and an OptCredentials in extra takes the place of the one built from
    // item.
    c.update(extra);
    return RunNode<GetMailNode, GetMailNodeConfig>(c, R"({"keep":1})");
  }
  // A failed run is recorded here and then read as null. Without that EXPECT, a test that wants
  // null, as for an empty folder, would accept a node that failed.
  static json Out(const runtime::Outcome<runtime::Output>& r, const std::string& key = "out") {
    EXPECT_TRUE(r) << r.error().Code << " " << r.error().Message;
    if (!r) return nullptr;
    return runtime::testing::OutputJson(*r)[key];
  }
  static std::vector<std::string> Subjects(const json& list) {
    std::vector<std::string> out;
    if (list.is_array())
      for (const auto& m : list) out.push_back(m["Subject"]);
    return out;
  }
  static std::vector<json> Sink() {
    std::vector<json> out;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(servers_->dir() + "/smtp"))
      files.push_back(e.path());
    // directory_iterator promises no order. The send tests expect the login record at index 0 and
    // its mail at 1, and sorting by path is what gives them that.
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
      if (f.extension() == ".json") out.push_back(json::parse(ReadText(f.string())));
    return out;
  }
  // The smtp directory outlives each test, so a test that counts or indexes records clears it
  // first; leftovers would shift both.
  static void ClearSink() {
    for (const auto& e : std::filesystem::directory_iterator(servers_->dir() + "/smtp"))
      std::filesystem::remove(e);
  }

  static kv::testing::FakeProcess* servers_;
  static session::testing::VaultCloud* cloud_;
  static std::map<std::string, int> ports_;
};

kv::testing::FakeProcess* MailTest::servers_ = nullptr;
session::testing::VaultCloud* MailTest::cloud_ = nullptr;
std::map<std::string, int> MailTest::ports_;

// The code is compared whole, the text only as a part of the message, and an empty text leaves the
// message unchecked. The ASSERT returns from this helper alone, so a loop over cases goes on after
// a failed one.
void ExpectFailure(const runtime::Outcome<runtime::Output>& r, const std::string& code,
                   const std::string& text) {
  ASSERT_FALSE(r) << "no failure";
  EXPECT_EQ(r.error().Code, code);
  if (!text.empty()) {
    EXPECT_NE(r.error().Message.find(text), std::string::npos) << r.error().Message;
  }
}

TEST_F(MailTest, GetReadsEveryKindOfMessageAndLeavesThemUnread) {
  json list = Out(Get("Samples", 13));
  ASSERT_EQ(list.size(), 13u);
  std::map<std::string, json> by;
  for (const auto& m : list) by[m["Subject"]] = m;
  // Null means no attachments, while an attachment without a name gives an empty string in the
  // list. Names come out as sent, "../../x.sh" included; they are reduced to a bare file name only
  // when saved.
  struct Case {
    std::string subject;
    std::string body;
    json attachments;
  } cases[] = {
      {"Plain hello", "Hello Bob\r\n", nullptr},
      {"Html only", "<p>Hi <b>there</b></p>\r\n", nullptr},
      {"Alternative", "Plain part\r\n", nullptr},
      {"Grüße aus Köln", "Schöne Grüße\r\n", nullptr},
      {"Latin", "Café crème\r\n", nullptr},
      {"Capitals", "", nullptr},
      {"Two texts", "second", nullptr},
      {"With files", "See the files.\r\n", {"a.pdf", "b.png"}},
      {"Nameless", "body", {""}},
      {"Undated", "no date here\r\n", nullptr},
      {"Paths", "paths\r\n", {"../../x.sh", "docs/r.txt"}},
      {"Same names", "twice\r\n", {"a.pdf", "a.pdf"}},
      {"No text", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    // Checked first because by[...] would insert a null entry for a missing subject and the later
    // checks would blame its fields.
    ASSERT_TRUE(by.contains(c.subject));
    EXPECT_EQ(by[c.subject]["Body"], c.body);
    EXPECT_EQ(by[c.subject]["Attachments"], c.attachments);
  }
  const json& plain = by["Plain hello"];
  EXPECT_EQ(plain["From"], "ann@example.com");
  EXPECT_EQ(plain["To"], json({"bob@example.com", "carl@example.org"}));
  EXPECT_EQ(plain["Cc"], nullptr);
  // Seconds since the Unix epoch: 1714557600 is 1 May 2024, 10:00 UTC.
  EXPECT_EQ(plain["Date"], 1714557600);
  EXPECT_EQ(plain["MessageId"], "<plain-1@example.com>");
  EXPECT_EQ(plain["Uid"], 1);
  const json& utf = by["Grüße aus Köln"];
  EXPECT_EQ(utf["From"], "joerg@example.de");
  EXPECT_EQ(utf["Cc"], json({"c1@example.com", "c2@example.com"}));
  EXPECT_EQ(utf["Bcc"], json({"hidden@example.com"}));
  EXPECT_EQ(by["Undated"]["Date"], kZeroDate);
  EXPECT_EQ(runtime::testing::OutputJson(*Get("Samples", 1))["keep"], 1);  // the input stays in the message
  // A plain BODY[] fetch makes an IMAP server set \Seen, so flags still empty after two reads show
  // that the node fetches without marking.
  for (const auto& [uid, flags] : Flags("Samples")) EXPECT_TRUE(flags.empty()) << uid;
}

TEST_F(MailTest, GetFetchesTheNewestTopMessages) {
  // The newest messages are chosen but listed oldest first: of 100 messages, a top of 5 gives 100
  // - 5 + 1 = 96 up to 100. A top beyond the folder's size gives the whole folder.
  struct Case {
    std::int64_t top;
    std::size_t count;
    std::string first, last;
  } cases[] = {{1, 1, "m100", "m100"}, {5, 5, "m96", "m100"}, {200, 100, "m1", "m100"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.top);
    auto s = Subjects(Out(Get("Hundred", c.top)));
    ASSERT_EQ(s.size(), c.count);
    EXPECT_EQ(s.front(), c.first);
    EXPECT_EQ(s.back(), c.last);
  }
}

TEST_F(MailTest, EmptyFolderGivesNullAndNonAsciiFolderNamesWork) {
  EXPECT_EQ(Out(Get("Empty", 3)), nullptr);
  // The folder name travels in modified UTF-7, as Entw&APw-rfe, so the umlaut has to survive the
  // encoding for the select to succeed.
  EXPECT_EQ(Subjects(Out(Get("Entwürfe", 3))), std::vector<std::string>{"Entwurf"});
}

TEST_F(MailTest, GetMarksReadOnlyWhenAsked) {
  auto before = Flags("MarkRead");
  ASSERT_EQ(before.size(), 2u);
  for (const auto& [uid, flags] : before) EXPECT_TRUE(flags.empty());
  ASSERT_EQ(Out(Get("MarkRead", 1, true)).size(), 1u);
  auto after = Flags("MarkRead");
  EXPECT_TRUE(after.begin()->second.empty());
  EXPECT_EQ(after.rbegin()->second, std::vector<std::string>{"\\Seen"});
}

TEST_F(MailTest, GetRefusals) {
  // Each config replaces part of a valid one, so the expected code shows the step that refused it.
  // Both dial failures carry the GetMail prefix, not Get, and codes are compared exactly. In
  // "missing folder ref" the input message has no key f. The folder name with a line break holds a
  // second command, which must not reach the server as a command.
  struct Case {
    std::string name;
    json config;
    std::string code, text;
  } cases[] = {
      {"no vault", {{"OptCredentials", nullptr}}, "Core.Mail.Get.ErrCredentials", "Vault has to be selected"},
      {"vault _",
       {{"OptCredentials", {{"vaultId", "_"}, {"itemId", "mail"}}}},
       "Core.Mail.Get.ErrCredentials",
       "Vault has to be selected"},
      {"no item",
       {{"OptCredentials", {{"vaultId", "v1"}, {"itemId", "_"}}}},
       "Core.Mail.Get.ErrCredentials",
       "Vault item has to be selected"},
      {"login item",
       {{"OptCredentials", Cred("login")}},
       "Core.Mail.Get.ErrCredentials",
       "Credentials parse error"},
      {"unknown item",
       {{"OptCredentials", Cred("nope")}},
       "Core.Mail.Get.ErrCredentials",
       "Credentials parse error"},
      {"empty folder", {{"InMailFolder", Ref("")}}, "Core.Mail.Get.ErrFolder", "Folder could not be empty"},
      {"missing folder ref", {{"InMailFolder", Ref("f", "Message")}}, "Core.ErrMsgObject", "does not exist"},
      {"top 0", {{"InTop", Ref("0")}}, "Core.Mail.Get.ErrTop", "Top value must be greater than zero"},
      {"wrong password", {{"OptCredentials", Cred("badpw")}}, "Core.Mail.Get.ErrLogin", ""},
      {"unknown folder", {{"InMailFolder", Ref("Nope\r\na9 DELETE Samples")}}, "Core.Mail.Get.ErrSelect", ""},
      {"untrusted", {{"OptCredentials", Cred("untrusted")}}, "Core.Mail.GetMail.ErrDialTLS", "certificate"},
      {"closed port", {{"OptCredentials", Cred("closed")}}, "Core.Mail.GetMail.ErrDialTLS", "dial tcp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFailure(Get("Samples", 1, false, "mail", c.config), c.code, c.text);
  }
  EXPECT_EQ(Flags("Samples").size(), 13u);  // the folder the refused name tried to reach is still there
  auto passed = Get("Samples", 1, false, "badpw", {{"ContinueOnError", true}});
  // With ContinueOnError the failed log-in counts as success, but the node passes on no message,
  // not even its input.
  ASSERT_TRUE(passed);
  EXPECT_TRUE(passed->is_none());
}

// Every input present (a flow's configuration names them all), empty but for the folder.
json SearchConfig() {
  return {{"InMailFolder", Ref("Search")},
          {"InFrom", Ref("")},
          {"InTo", Ref("")},
          {"InCc", Ref("")},
          {"InBcc", Ref("")},
          {"InSubject", Ref("")},
          {"InBody", Ref("")},
          {"OutMessages", Ref("out", "Message")},
          {"OptCredentials", {{"vaultId", "v1"}, {"itemId", "mail"}}},
          {"OptDateWithin", "1week"}};
}

TEST_F(MailTest, SearchMatchesCriteriaWithinTheWindowAndMarksSeen) {
  // The sender cases show the window at work: the same address finds one invoice within a year and
  // two without a limit. The quoted text matches nothing and still has to succeed, so the quote
  // must not break the command.
  struct Case {
    std::string name;
    json inputs;
    std::string window;
    std::vector<std::string> want;
  } cases[] = {
      {"subject this week", {{"InSubject", Ref("Invoice")}}, "1week", {"Invoice 2201"}},
      {"sender this year", {{"InFrom", Ref("billing@shop.example")}}, "1year", {"Invoice 2201"}},
      {"sender any time",
       {{"InFrom", Ref("billing@shop.example")}},
       "always",
       {"Invoice 2201", "Invoice 1999"}},
      {"body today", {{"InBody", Ref("Pizza")}}, "3days", {"Lunch"}},
      {"utf-8 subject", {{"InSubject", Ref("Grüße")}}, "1week", {"Grüße"}},
      {"quote in text", {{"InSubject", Ref("a\"b")}}, "1week", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json config = SearchConfig();
    config["OptDateWithin"] = c.window;
    config.update(c.inputs);
    json list = Out(RunNode<SearchMailNode, SearchMailNodeConfig>(config, "{}"));
    auto got = Subjects(list);
    std::sort(got.begin(), got.end());
    auto want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    if (list.is_array()) {
      // Search results leave MessageId empty, where Get fills it in.
      EXPECT_EQ(list[0]["MessageId"], "");
    }
  }
  // Unlike Get without OptMarkRead, a search marks what it returns; these UIDs were left \Seen by
  // the cases above.
  auto flags = Flags("Search");
  EXPECT_EQ(flags[1], std::vector<std::string>{"\\Seen"});
  EXPECT_EQ(flags[4], std::vector<std::string>{"\\Seen"});
}

TEST_F(MailTest, SearchRefusals) {
  json base = SearchConfig();
  // The first two cases break two settings at once and so fix the order of the checks: vault, then
  // window, then item. An empty folder name fails only when the folder is selected, unlike in Get.
  // With no criteria and a window of "never" the run gets as far as the search itself.
  struct Case {
    std::string name;
    json config;
    std::string code, text;
  } cases[] = {
      {"no vault",
       {{"OptCredentials", nullptr}, {"OptDateWithin", "_"}},
       "Core.Mail.Search.ErrCredentials",
       "Vault has to be selected"},
      {"no window",
       {{"OptDateWithin", "_"}, {"OptCredentials", {{"vaultId", "v1"}, {"itemId", ""}}}},
       "Core.Mail.Search.ErrCredentials",
       "Date with-in has to be selected"},
      {"no item",
       {{"OptCredentials", {{"vaultId", "v1"}, {"itemId", ""}}}},
       "Core.Mail.Search.ErrCredentials",
       "Vault item has to be selected"},
      {"unknown folder", {{"InMailFolder", Ref("")}}, "Core.Mail.Search.ErrSelect", ""},
      {"no key at all", {{"OptDateWithin", "never"}}, "Core.Mail.Search.ErrSearch", ""},
      {"wrong password", {{"OptCredentials", Cred("badpw")}}, "Core.Mail.Search.ErrLogin", ""},
      {"closed port", {{"OptCredentials", Cred("closed")}}, "Core.Mail.SearchMail.ErrDialTLS", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json config = base;
    config.update(c.config);
    ExpectFailure(RunNode<SearchMailNode, SearchMailNodeConfig>(config, "{}"), c.code, c.text);
  }
  ExpectFailure(RunNode<SearchMailNode, SearchMailNodeConfig>(base, "not json"), "Core.Mail.Search.OnMessage",
                "Message parse error");
}

runtime::Outcome<runtime::Output> Delete(const std::string& folder, std::int64_t uid, const json& cred) {
  json c = {{"InMailFolder", Ref(folder)}, {"InUid", Ref(std::to_string(uid))}, {"OptCredentials", cred}};
  return RunNode<DeleteMailNode, DeleteMailNodeConfig>(c, R"({"keep":1})");
}

TEST_F(MailTest, DeleteFlagsOnlyThatMessage) {
  auto before = Flags("Delete");
  ASSERT_EQ(before.size(), 3u);
  std::uint32_t third = before.rbegin()->first;
  auto r = Delete("Delete", third, Cred("mail"));
  ASSERT_TRUE(r) << r.error().Message;
  EXPECT_EQ(runtime::testing::OutputJson(*r)["keep"], 1);
  auto after = Flags("Delete");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[third], std::vector<std::string>{"\\Deleted"});
  for (const auto& [uid, flags] : before)
    if (uid != third) {
      EXPECT_EQ(after[uid], flags) << uid;
    }
  EXPECT_EQ(Out(Get("Delete", 10)).size(), 3u);  // not expunged

  // An id that the folder lacks is an error here, yet in an empty folder, as with 5 below, the
  // same situation succeeds.
  ExpectFailure(Delete("Delete", 77, Cred("mail")), "Core.Mail.Get.InvalidMailId",
                "the specified id '77' is not exist in the mail box");
  ASSERT_TRUE(Delete("Empty", 5, Cred("mail")));
  // 0, and values beyond 32 bits (which would otherwise be cut to 0 or to the third message's UID).
  for (std::int64_t bad :
       {std::int64_t{0}, std::int64_t{4294967296}, std::int64_t{4294967296} + third, std::int64_t{-1}}) {
    SCOPED_TRACE(bad);
    // The closed item would fail with ErrDialTLS on connecting, so ErrTop here shows that the id
    // is checked before any dial.
    ExpectFailure(Delete("Delete", bad, Cred("closed")), "Core.Mail.Get.ErrTop", "Invalid Id");
  }
  EXPECT_EQ(Flags("Delete"), after);
  ExpectFailure(Delete("", 1, Cred("mail")), "Core.Mail.Get.ErrFolder", "Folder could not be empty");
  ExpectFailure(Delete("Nope", 1, Cred("mail")), "Core.Mail.Get.ErrSelect", "");
  ExpectFailure(Delete("Delete", 1, Cred("closed")), "Core.Mail.DeleteMail.ErrDialTLS", "");
  ExpectFailure(Delete("Delete", 1, Cred("badpw")), "Core.Mail.Get.ErrLogin", "");
}

runtime::Outcome<runtime::Output> Save(const std::string& folder, std::int64_t uid, const std::string& dir,
                                       const std::string& item = "mail") {
  json c = {{"InMailFolder", Ref(folder)},
            {"InUid", Ref(std::to_string(uid))},
            {"InDownloadPath", Ref(dir)},
            {"OutAttachments", Ref("files", "Message")},
            {"OptCredentials", {{"vaultId", "v1"}, {"itemId", item}}}};
  return RunNode<SaveAttachmentsNode, SaveAttachmentsNodeConfig>(c, "{}");
}

TEST_F(MailTest, SaveAttachmentsWritesExactBytesUnderReducedNames) {
  auto dir = runtime::testing::FreshTestDir();
  auto out = dir / "out";
  std::filesystem::create_directories(out);
  std::string o = out.string();
  // The Attach folder holds the samples again: UID 8 has a.pdf and b.png, 11 the path names, 12 two a.pdf.
  EXPECT_EQ(Out(Save("Attach", 8, o + "/./"), "files"), json({o + "/a.pdf", o + "/b.png"}));
  EXPECT_EQ(ReadText(o + "/a.pdf"), ReadText(servers_->dir() + "/fixtures/a.pdf"));
  EXPECT_EQ(ReadText(o + "/b.png"), ReadText(servers_->dir() + "/fixtures/b.png"));
  auto perms = std::filesystem::status(o + "/a.pdf").permissions();
  // The mask 0711 takes the owner's three bits and the execute bits of group and others: the owner
  // must have read and write, and nobody execute. Group and other read and write bits are left
  // out, as they depend on the umask.
  EXPECT_EQ(perms & std::filesystem::perms(0711), std::filesystem::perms(0600));  // 0644 less the umask

  EXPECT_EQ(Out(Save("Attach", 11, o), "files"), json({o + "/x.sh", o + "/r.txt"}));
  EXPECT_EQ(ReadText(o + "/x.sh"), "#!/bin/sh\necho evil\n");
  // From the out directory the sent name "../../x.sh" would lead to dir.parent_path(), and one
  // level less to dir, so neither place may hold the file.
  EXPECT_FALSE(std::filesystem::exists(dir / "x.sh"));
  EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "x.sh"));

  // Equal names are not made distinct: the path is listed twice and the second file overwrites the
  // first, which also replaces the a.pdf saved from UID 8.
  EXPECT_EQ(Out(Save("Attach", 12, o), "files"), json({o + "/a.pdf", o + "/a.pdf"}));
  EXPECT_EQ(ReadText(o + "/a.pdf"), "second copy");

  EXPECT_EQ(Out(Save("Attach", 1, o), "files"), nullptr);    // no attachments
  EXPECT_EQ(Out(Save("Attach", 999, o), "files"), nullptr);  // no such UID
  EXPECT_EQ(Out(Save("Empty", 1, o), "files"), nullptr);
  EXPECT_EQ(Flags("Attach")[8], std::vector<std::string>{"\\Seen"});

  ExpectFailure(Save("Attach", 9, o), "Core.Mail.SaveAttachments.ErrWrite", "");  // no file name
  ExpectFailure(Save("Attach", 8, o + "/missing"), "Core.Mail.SaveAttachments.ErrWrite", "no such file");
  ExpectFailure(Save("Attach", 8, ""), "Core.Mail.SaveAttachments.ErrPath",
                "Download path could not be empty");
  ExpectFailure(Save("", 8, o), "Core.Mail.SaveAttachments.ErrFolder", "Mail folder could not be empty");
  ExpectFailure(Save("Nope", 8, o), "Core.Mail.SaveAttachments.ErrSelect", "");
  // Cut to 32 bits this id would be 8, a message that exists, so the range must be checked before
  // narrowing.
  ExpectFailure(Save("Attach", 4294967296 + 8, o), "Core.Mail.SaveAttachments.ErrUidFetch", "Invalid Id");
  ExpectFailure(Save("Attach", 8, o, "badpw"), "Core.Mail.SaveAttachments.ErrLogin", "");
  ExpectFailure(Save("Attach", 8, o, "login"), "Core.Mail.SaveAttachments.ErrCredentials",
                "Credentials parse error");
}

TEST_F(MailTest, ServerGoneMidFetchFailsTheFetch) {
  auto r = Get("Large", 1, false, "cut");
  ExpectFailure(r, "Core.Mail.Get.ErrUidFetch", "closed");
  // The marker file shows that the server got to the point where it cuts the connection, so the
  // failure is not an earlier one.
  EXPECT_TRUE(std::filesystem::exists(servers_->dir() + "/cut.hit"));
}

TEST_F(MailTest, SilentServerTimesOut) {
  auto saved = imap::GetTimeouts();
  // Long enough for the log-in on a loaded machine, which waits on the same time-out.
  imap::SetTimeouts({std::chrono::seconds(10), std::chrono::seconds(2)});
  auto r = Get("Large", 1, false, "stall");
  // The time-outs are shared with the other tests, so the saved ones are put back before the
  // check.
  imap::SetTimeouts(saved);
  ExpectFailure(r, "Core.Mail.Get.ErrUidFetch", "i/o timeout");
}

TEST_F(MailTest, FlowStopEndsAFetchInProgress) {
  // The preceding test uses the same stalling server and may have left its marker file; with a
  // stale one the wait below would end at once and Stop could come before the fetch began.
  std::filesystem::remove(servers_->dir() + "/stall.hit");
  runtime::Start();
  auto pending = std::async(std::launch::async, [] { return Get("Large", 1, false, "stall"); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(servers_->dir() + "/stall.hit") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(servers_->dir() + "/stall.hit"));
  auto stopped_at = std::chrono::steady_clock::now();
  runtime::Stop();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The stop itself must end the fetch within 3 seconds, and the text checked next tells it from a
  // time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(3));
  ExpectFailure(pending.get(), "Core.Mail.Get.ErrUidFetch", "flow stopped");
}

// --- sending ------------------------------------------------------------------------------------------

json SendConfig(const std::string& item) {
  return {{"InFrom", Ref("Jörg Müller <joerg@example.de>")},
          {"InTo", Ref("bob@example.com, Carl <carl@example.org>")},
          {"InCc", Ref("cc@example.com")},
          {"InBcc", Ref("bob@example.com,hidden@example.com")},
          {"InReplyTo", Ref("<orig-1@example.com>")},
          {"InSubject", Ref("Grüße")},
          {"InBody", Ref("n", "Message")},
          {"OptCredentials", {{"vaultId", "v1"}, {"itemId", item}}}};
}

TEST_F(MailTest, SendDeliversHeadersBodyAndAttachmentsWithoutBcc) {
  ClearSink();
  std::string a = servers_->dir() + "/fixtures/a.pdf";
  std::string b = servers_->dir() + "/fixtures/b.png";
  json config = SendConfig("mail");
  config["OptCustomAttachments"] = {"  " + a + " "};
  config["OptAttachments"] = Ref("files", "Message");
  // A number as the body is sent as its text, 42. The files key feeds OptAttachments, whose
  // entries follow the custom ones in the mail.
  json msg = {{"n", 42}, {"files", {b}}};
  auto r = RunNode<SendNode, SendNodeConfig>(config, msg.dump());
  ASSERT_TRUE(r) << r.error().Code << " " << r.error().Message;
  EXPECT_TRUE(r->is_none());
  auto sink = Sink();
  ASSERT_EQ(sink.size(), 2u);
  EXPECT_EQ(sink[0]["mechanism"], "PLAIN");
  EXPECT_EQ(sink[0]["ok"], true);
  EXPECT_EQ(sink[0]["tls"], true);
  const json& mail = sink[1];
  EXPECT_EQ(mail["tls"], true);
  EXPECT_EQ(mail["mail_from"], "joerg@example.de");
  // To, Cc and Bcc are joined in that order and repeated addresses dropped: bob, also in Bcc,
  // appears once. The hidden address belongs to the envelope only.
  EXPECT_EQ(mail["rcpt_tos"],
            json({"bob@example.com", "carl@example.org", "cc@example.com", "hidden@example.com"}));
  std::map<std::string, std::string> headers;
  for (const auto& h : mail["headers"]) headers[h[0]] = h[1];
  EXPECT_FALSE(headers.contains("Bcc"));
  EXPECT_EQ(mail["raw_headers"].get<std::string>().find("hidden"), std::string::npos);
  EXPECT_EQ(headers["Subject"], "Grüße");
  EXPECT_EQ(headers["From"], "Jörg Müller <joerg@example.de>");
  EXPECT_EQ(headers["To"], "bob@example.com, Carl <carl@example.org>");
  EXPECT_EQ(headers["Cc"], "cc@example.com");
  EXPECT_EQ(headers["In-Reply-To"], "<orig-1@example.com>");
  EXPECT_EQ(headers["References"], "<orig-1@example.com>");
  EXPECT_EQ(headers["MIME-Version"], "1.0");
  EXPECT_TRUE(headers.contains("Date"));
  std::string raw = mail["raw_headers"];
  EXPECT_NE(raw.find("<joerg@example.de>"), std::string::npos) << raw;  // the address itself is not encoded
  EXPECT_EQ(mail["content_type"], "multipart/mixed");
  const json& parts = mail["parts"];
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0]["type"], "text/plain");
  EXPECT_EQ(parts[0]["charset"], "utf-8");
  EXPECT_EQ(parts[0]["cte"], "quoted-printable");
  EXPECT_EQ(lib::codec::Base64Decode(parts[0]["data"].get<std::string>()).value_or(""), "42");
  EXPECT_EQ(parts[1]["filename"], "a.pdf");
  EXPECT_EQ(parts[1]["type"], "application/pdf");
  EXPECT_EQ(parts[1]["disposition"], "attachment");
  EXPECT_EQ(parts[1]["cte"], "base64");
  EXPECT_EQ(lib::codec::Base64Decode(parts[1]["data"].get<std::string>()).value_or(""), ReadText(a));
  EXPECT_EQ(parts[2]["filename"], "b.png");
  EXPECT_EQ(lib::codec::Base64Decode(parts[2]["data"].get<std::string>()).value_or(""), ReadText(b));
}

TEST_F(MailTest, SendHtmlBodyWithoutCredentialsOverPlainSmtp) {
  ClearSink();
  json config = SendConfig("plain-anon");
  config["OptHtmlBody"] = true;
  config["InBcc"] = Ref("");
  auto r = RunNode<SendNode, SendNodeConfig>(config, R"({"n":"<b>hi</b>"})");
  ASSERT_TRUE(r) << r.error().Message;
  auto sink = Sink();
  // Without a user name no login takes place, so the mail is the only record and sits at index 0.
  ASSERT_EQ(sink.size(), 1u);
  EXPECT_EQ(sink[0]["tls"], false);
  EXPECT_EQ(sink[0]["content_type"], "text/html");
  // A single-part body ends with the line break the SMTP data needs.
  EXPECT_EQ(lib::codec::Base64Decode(sink[0]["parts"][0]["data"].get<std::string>()).value_or(""),
            "<b>hi</b>\r\n");
}

TEST_F(MailTest, SendOverImplicitTlsWithLogin) {
  ClearSink();
  // Calls BuildMessage and SendSmtp directly instead of running the node; the true passed to
  // SendSmtp selects TLS from the first byte rather than STARTTLS.
  session::SmtpServer s{"127.0.0.1", P("smtps"), "mailer", kSmtpPassword};
  Outgoing m{
      .from = "a@example.com", .to = {"b@example.com"}, .subject = "s", .body = "b", .date = 1700000000};
  auto data = BuildMessage(m);
  ASSERT_TRUE(data);
  auto r = SendSmtp(s, true, "a@example.com", {"b@example.com"}, *data);
  ASSERT_TRUE(r) << r.error().text;
  auto sink = Sink();
  ASSERT_EQ(sink.size(), 2u);
  EXPECT_EQ(sink[0]["mechanism"], "LOGIN");
  EXPECT_EQ(sink[0]["tls"], true);
  EXPECT_EQ(sink[1]["tls"], true);
  EXPECT_FALSE(SendSmtp({"127.0.0.1", P("smtps"), "mailer", "wrong"}, true, "a@example.com",
                        {"b@example.com"}, *data));
  // The password is right here, so only the certificate can stop the send; the count below shows
  // that no login was recorded for it.
  auto untrusted = SendSmtp({"127.0.0.1", P("untrusted"), "mailer", kSmtpPassword}, true, "a@example.com",
                            {"b@example.com"}, *data);
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().text.find("certificate"), std::string::npos) << untrusted.error().text;
  EXPECT_EQ(Sink().size(), 3u);  // one refused AUTH, nothing more
}

TEST_F(MailTest, SendRefusals) {
  ClearSink();
  // The first two cases also lack credentials, which fixes the order of the checks: sender,
  // recipient, then vault. Sender and recipient share one code, so only the text tells them apart.
  // With credentials a server without STARTTLS is refused, whereas plain-anon may send. A trailing
  // comma leaves an empty last address, which is refused and not skipped, and a line break in the
  // subject would otherwise start a header line of its own.
  struct Case {
    std::string name;
    json config;
    std::string code, text;
  } cases[] = {
      {"no sender",
       {{"InFrom", Ref("")}, {"OptCredentials", nullptr}},
       "Core.Mail.Send.ErrNoFromValue",
       "From field can not be empty"},
      {"no recipient",
       {{"InTo", Ref("")}, {"OptCredentials", nullptr}},
       "Core.Mail.Send.ErrNoFromValue",
       "To field can not be empty"},
      {"no vault",
       {{"OptCredentials", nullptr}},
       "Core.Mail.Send.ErrCredentials",
       "Vault has to be selected"},
      {"no item",
       {{"OptCredentials", {{"vaultId", "v1"}, {"itemId", "_"}}}},
       "Core.Mail.Send.ErrCredentials",
       "Vault item has to be selected"},
      {"login item",
       {{"OptCredentials", {{"vaultId", "v1"}, {"itemId", "login"}}}},
       "Core.Mail.Send.ErrCredentials",
       "Credentials parse error"},
      {"no STARTTLS with credentials",
       {{"OptCredentials", {{"vaultId", "v1"}, {"itemId", "plain"}}}},
       "Core.Mail.Send.ErrDialAndSend",
       "STARTTLS"},
      {"wrong password",
       {{"OptCredentials", {{"vaultId", "v1"}, {"itemId", "badpw"}}}},
       "Core.Mail.Send.ErrDialAndSend",
       ""},
      {"trailing comma", {{"InTo", Ref("bob@example.com,")}}, "Core.Mail.Send.ErrDialAndSend", "no address"},
      {"line break in subject",
       {{"InSubject", Ref("hi\r\nBcc: evil@example.com")}},
       "Core.Mail.Send.ErrDialAndSend",
       "line break"},
      {"missing file",
       {{"OptCustomAttachments", {"/nonexistent/x.pdf"}}},
       "Core.Mail.Send.ErrDialAndSend",
       "no such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json config = SendConfig("mail");
    config.update(c.config);
    ExpectFailure(RunNode<SendNode, SendNodeConfig>(config, R"({"n":"x"})"), c.code, c.text);
  }
  // Records may exist, as the wrong password reaches the server as a login, but none may be a
  // mail.
  for (const auto& e : Sink()) {
    EXPECT_NE(e.value("port", ""), "plain") << e.dump();  // no AUTH and no mail went over the plain port
    EXPECT_FALSE(e.contains("rcpt_tos")) << e.dump();
  }
  json bad = SendConfig("mail");
  bad["OptAttachments"] = Ref("files", "Message");
  auto run = [&](const char* msg) {
    return runtime::testing::FaultText(RunNode<SendNode, SendNodeConfig>(bad, msg));
  };
  EXPECT_EQ(run(R"({"n":"x","files":"a.pdf"})"), "mail-send: the attachments value is not a list");
  EXPECT_EQ(run(R"({"n":"x","files":[1]})"), "mail-send: an attachments entry is not a text");
  // ContinueOnError turns failures with a code into success, but a wrongly shaped attachments
  // value is a fault and must still come out.
  bad["ContinueOnError"] = true;
  EXPECT_EQ(run(R"({"n":"x","files":{}})"), "mail-send: the attachments value is not a list");
}

TEST_F(MailTest, SendSleepsDelayAfterAFailedSend) {
  json config = SendConfig("mail");
  config["OptCustomAttachments"] = {"/nonexistent/x.pdf"};
  config["DelayAfter"] = 0.4;
  auto start = std::chrono::steady_clock::now();
  ExpectFailure(RunNode<SendNode, SendNodeConfig>(config, R"({"n":"x"})"), "Core.Mail.Send.ErrDialAndSend",
                "");
  // DelayAfter is in seconds, so 0.4 gives the 400 ms. Only a lower bound is checked, because the
  // failing send takes time of its own.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  config["ContinueOnError"] = true;
  auto passed = RunNode<SendNode, SendNodeConfig>(config, R"({"n":"x"})");
  ASSERT_TRUE(passed);
  EXPECT_TRUE(passed->is_none());
}

}  // namespace
}  // namespace kv::nodes::mail

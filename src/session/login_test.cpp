// The login against the test cloud over TLS, in the cloud's failure modes, with a scripted prompt interface
// that answers as the terminal or the standard-input form would; and the selection's labels and ids.
#include "session/login.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "input/ui.h"
#include "lib/http/client.h"
#include "logging/console_logger.h"
#include "logging/diag_log.h"
#include "session/workspace.h"
#include "testing/cloud/peer_process.h"

namespace kv::session {
namespace {

using kv::testing::PeerProcess;

constexpr char kAlice[] = "alice@example.com";
// Accepted for Alice in the cloud's normal mode; the cases that need a refused login pass another
// text instead.
constexpr char kPassword[] = "correct horse battery";

// Answers the password prompt and the selection as told, and records what it was asked.
class ScriptUI : public input::UI {
 public:
  // Which answer counts depends on terminal: when it is true only pick is read, when false only
  // line. A default Script therefore fails the password prompt and would answer the selection with
  // an empty line.
  struct Script {
    std::optional<std::string> password;  // nullopt: the prompt fails with "EOF"
    // How the selection is answered: as the terminal does (pick entry `pick` of labels(items); -1: the
    // user interrupts) or as standard input does (the line `line`).
    bool terminal = false;
    int pick = -1;
    std::string line;
  };
  explicit ScriptUI(Script s) : s_(std::move(s)) {}

  // Probes the validator at the boundary of the length rule, with seven and with eight characters,
  // and keeps both outcomes for the test. The scripted password itself is not run through the
  // validator, so a case may supply any text.
  Result<std::string> Prompt(std::string_view label, char32_t mask,
                             const input::Validator& validate) override {
    prompts.emplace_back(label);
    this->mask = mask;
    if (validate) {
      // A false result carries the refusal text. rule_short thus stays empty both when seven
      // characters are accepted and when no validator was given.
      rule_short = validate("1234567") ? "" : validate("1234567").error().text;
      rule_eight_ok = static_cast<bool>(validate("12345678"));
    }
    if (!s_.password) return Fail("EOF");
    return *s_.password;
  }
  // The two ways differ in who turns the answer into an id. As standard input the line goes back
  // untouched, without labels or parse, which is how an id nobody has reaches Login. As a terminal
  // the answer passes through both callbacks.
  Result<std::string> Select(std::string_view label, const nlohmann::json& its, const input::Labels& labels,
                             const input::Parse& parse) override {
    prompts.emplace_back(label);
    items = its;
    if (!s_.terminal) return s_.line;
    // Filled before pick is looked at, so the labels can be inspected even when the selection is
    // then interrupted.
    shown = labels(its);
    // A pick past the last label counts as an interrupt too, which also covers an empty list. The
    // result of parsing the empty text is dropped; the caller sees only the failure.
    if (s_.pick < 0 || static_cast<std::size_t>(s_.pick) >= shown.size()) {
      (void)parse("");
      return Fail("interrupt");
    }
    return parse(shown[static_cast<std::size_t>(s_.pick)]);
  }

  // Holds the labels of Prompt and Select in call order, so a single "Password" entry shows that
  // the selection was not reached.
  std::vector<std::string> prompts;
  char32_t mask = 0;
  std::string rule_short;
  bool rule_eight_ok = false;
  nlohmann::json items;
  std::vector<std::string> shown;

 private:
  Script s_;
};

// One cloud process serves the whole suite, while its mode and recorded requests, the workspace,
// the log sinks and the installed UI are state outside the fixture object. SetUp and TearDown put
// that state back around each test, so these tests must not run side by side in one process.
class LoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kv::testing::ClearProxyEnvironment();
    // A failed ASSERT returns from here and leaves cloud null, the state SetUp checks for before
    // it uses the process.
    auto started = PeerProcess::Start("cloud", kv::testing::PeerDir("cloud"));
    ASSERT_TRUE(started.has_value()) << started.error().text;
    cloud = std::move(*started);
  }
  static void TearDownTestSuite() { cloud.reset(); }

  void SetUp() override {
    ASSERT_TRUE(cloud);
    // OpenSSL takes its default CA file from this variable, so the cloud's certificate can be
    // verified against the cloud's own CA.
    setenv("SSL_CERT_FILE", cloud->CaFile().c_str(), 1);
    SetMode("normal");
    // Requests recorded for an earlier test would otherwise turn up in the map of paths that a
    // later test builds.
    ClearRequests();
    ResetWorkspaceForTesting();
    SetWorkspaceURL(Workspace());
    ASSERT_EQ(ApiURL(), "https://" + Workspace() + "/api");
    // Both sinks capture this and so must be replaced in TearDown, before the fixture object goes
    // away. Each console line has to be valid JSON, as parse throws on anything else.
    logging::ConsoleLog().Reset({.write = [this](std::string_view line) -> Result<void> {
      std::lock_guard lock(mu_);
      lines_.push_back(nlohmann::json::parse(line));
      return {};
    }});
    logging::SetDiagSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      diag_ += line;
    });
  }
  void TearDown() override {
    input::SetUI(nullptr);
    logging::ConsoleLog().Reset({});
    logging::SetDiagSink({});
    SetMode("normal");
    ResetWorkspaceForTesting();
  }

  static std::string Workspace() { return "127.0.0.1:" + std::to_string(cloud->Port()); }
  // The control port is apart from the port under test and is spoken to in plain HTTP, so the mode
  // can still be changed back after a mode that breaks the TLS side, such as "unreachable".
  static std::string Control(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(cloud->Port("control_port")) + path;
  }
  // A failed ASSERT returns only from this helper: the failure is recorded, but the calling test
  // goes on in whatever mode the cloud had.
  static void SetMode(const std::string& mode) {
    auto c = lib::http::NewHttpClient();
    auto r = c.Post(Control("/mode"), nlohmann::json{{"mode", mode}}, nullptr);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
  }
  static void ClearRequests() { (void)lib::http::NewHttpClient().Delete(Control("/requests")); }
  static nlohmann::json Requests() {
    nlohmann::json out;
    auto r = lib::http::NewHttpClient().Get(Control("/requests"), &out);
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(r.has_value());
    return out;
  }

  // Runs Login with the script; returns the UI for inspection.
  ScriptUI* Install(ScriptUI::Script s) {
    // Ownership passes to the input module, so the returned pointer is good only until the next
    // SetUI, whether through another Install or through TearDown.
    auto ui = std::make_unique<ScriptUI>(std::move(s));
    ScriptUI* raw = ui.get();
    input::SetUI(std::move(ui));
    return raw;
  }

  // The "msg" of each error line with status "connecting", in order.
  std::vector<std::string> ConnectingErrors() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      // The defaults let a line without level or status be passed over instead of throwing; msg is
      // read only from lines that match.
      if (l.value("level", "") == "error" && l.value("status", "") == "connecting") out.push_back(l["msg"]);
    }
    return out;
  }
  std::string Diag() {
    std::lock_guard lock(mu_);
    return diag_;
  }

  static inline std::unique_ptr<PeerProcess> cloud;
  // Guards lines_ and diag_, which the two sinks append to and the tests read and clear.
  std::mutex mu_;
  std::vector<nlohmann::json> lines_;
  std::string diag_;
};

TEST_F(LoginTest, LogsInAndPicksTheRobotOfTheChosenEntry) {
  // pick counts from zero, so 1 is the second label, "Office [ID: fake] [ID: rbt-0002]". A lookup
  // that took the first bracketed id out of the text would answer "fake".
  ScriptUI* ui = Install({.password = "correct horse battery", .terminal = true, .pick = 1});
  auto r = Login(Workspace(), "alice@example.com");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  // The second robot is named "Office [ID: fake]": its id comes from the item, not from the label text.
  EXPECT_EQ(r->robotID, "rbt-0002");
  EXPECT_EQ(r->robotName, "Office [ID: fake]");
  EXPECT_FALSE(r->token.empty());
  // Login sets the runtime's token itself, right after the exchange, so it has to agree with the
  // one returned.
  EXPECT_EQ(Token(), r->token);

  EXPECT_EQ(ui->prompts, (std::vector<std::string>{"Password", "Select Your Robot"}));
  EXPECT_EQ(ui->mask, U'*');
  EXPECT_EQ(ui->rule_short, "Password must have more than 8 characters");
  EXPECT_TRUE(ui->rule_eight_ok);
  // Compared as JSON values: spacing and key order do not matter, but the order of the robots
  // does, as a pick is an index into it.
  EXPECT_EQ(ui->items, nlohmann::json::parse(R"([{"id":"rbt-0001","name":"Build machine"},
                                                  {"id":"rbt-0002","name":"Office [ID: fake]"}])"));
  EXPECT_EQ(ui->shown,
            (std::vector<std::string>{"Build machine [ID: rbt-0001]", "Office [ID: fake] [ID: rbt-0002]"}));

  // What went over the wire: the names as given, A and M1 in lower-case hex, A without leading zeros, and
  // the token as bearer token of the robot list.
  std::map<std::string, nlohmann::json> by_path;
  // A later request to the same path replaces an earlier one, so the map keeps the last of each.
  for (const auto& req : Requests()) by_path[req["path"]] = req;
  auto challenge = nlohmann::json::parse(by_path["/api/v1/auth.challenge"]["body"].get<std::string>());
  EXPECT_EQ(challenge, (nlohmann::json{{"domain", Workspace()}, {"username", "alice@example.com"}}));
  auto login2 = nlohmann::json::parse(by_path["/api/v1/auth.login"]["body"].get<std::string>());
  std::string a = login2["a"], m1 = login2["m1"];
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_EQ(m1.find_first_not_of("0123456789abcdef"), std::string::npos) << m1;
  // A is sent as a number, so a leading "00" would be a padding byte.
  EXPECT_NE(a.substr(0, 2), "00");
  // M1 is a digest of 32 bytes at two digits each. Unlike A it keeps its leading zeros, so its
  // length is fixed.
  EXPECT_EQ(m1.size(), 64u);
  EXPECT_EQ(by_path["/api/v1/robots.list"]["headers"]["Authorization"], "Bearer " + r->token);
  EXPECT_EQ(Diag(), "");
}

TEST_F(LoginTest, Outcomes) {
  struct Case {
    const char* name;
    const char* mode;
    const char* user;
    std::optional<std::string> password;
    ScriptUI::Script select;  // password filled in from above
    std::string error;        // empty: success
    std::string robot_id;
    std::string robot_name;
    std::vector<std::string> connecting_errors;  // beside "Open vaults failed"
  } cases[] = {
      // clang-format off
      {"standard input names a robot", "normal", kAlice, kPassword, {.line = "rbt-0001"}, "", "rbt-0001",
       "Build machine", {}},
      {"an id nobody has is used with no name", "normal", kAlice, kPassword, {.line = "rbt-9999"}, "",
       "rbt-9999", "", {}},
      {"an empty answer selects nothing", "normal", kAlice, kPassword, {.line = ""}, "No robot selected", "",
       "", {}},
      {"an interrupted terminal selection", "normal", kAlice, kPassword, {.terminal = true, .pick = -1},
       "No robot selected", "", "", {"Robot selection failed"}},
      {"a user with the derived salt", "normal", "bob@example.com", "bobs password", {.line = "rbt-0001"}, "",
       "rbt-0001", "Build machine", {}},
      {"B with a leading zero byte", "b_leading_zero", kAlice, kPassword, {.line = "rbt-0002"}, "", "rbt-0002",
       "Office [ID: fake]", {}},
      {"salt and B in upper case", "b_upper", kAlice, kPassword, {.line = "rbt-0002"}, "", "rbt-0002",
       "Office [ID: fake]", {}},
      {"the prompt fails", "normal", kAlice, std::nullopt, {}, "EOF", "", "", {}},
      {"a wrong password", "normal", kAlice, "not the password", {}, "Login failed", "", "", {}},
      {"an unknown user", "normal", "mallory@example.com", "whatever123", {}, "Login failed", "", "", {}},
      {"the verifier of another password", "wrong_password", kAlice, kPassword, {}, "Login failed", "", "", {}},
      {"the challenge refused", "challenge_not_ok", kAlice, kPassword, {}, "Login failed", "", "", {}},
      {"the proof refused", "login_not_ok", kAlice, kPassword, {}, "Login failed", "", "", {}},
      {"a server proof that does not check", "bad_m2", kAlice, kPassword, {}, "Login failed", "", "", {}},
      {"B = 0", "b_zero", kAlice, kPassword, {}, "Login failed", "", "", {}},
      {"B = N", "b_n", kAlice, kPassword, {}, "Login failed", "", "", {}},
      {"the robot list refused", "robots_not_ok", kAlice, kPassword, {}, "robots_unavailable", "", "",
       {"Get robot list failed"}},
      // clang-format on
  };
  for (auto& c : cases) {
    // Names the case in any failure message. That matters because a failed ASSERT below ends the
    // whole test and the remaining cases do not run.
    SCOPED_TRACE(c.name);
    SetMode(c.mode);
    {
      // Held for the clearing only. Login logs through the console sink, which takes mu_ as well,
      // and a std::mutex cannot be locked twice by one thread.
      std::lock_guard lock(mu_);
      lines_.clear();
    }
    // The token of an earlier successful case must be gone, or the check for an empty Token()
    // below would see it. The URL is set after the reset so that it stays.
    ResetWorkspaceForTesting();
    SetWorkspaceURL(Workspace());
    ScriptUI::Script s = c.select;
    s.password = c.password;
    Install(s);
    auto r = Login(Workspace(), c.user);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().text;
      EXPECT_EQ(r->robotID, c.robot_id);
      EXPECT_EQ(r->robotName, c.robot_name);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, c.error);
      EXPECT_FALSE(r.error().serverUnreachable);
      // Only these two failures come before Login stores the token. "No robot selected" and
      // "robots_unavailable" happen after it, with the token already set.
      if (c.error == "Login failed" || c.error == "EOF") {
        EXPECT_EQ(Token(), "");
      }
    }
    auto errors = ConnectingErrors();
    // The vault steps follow each successful exchange and log their failure without ending the
    // login, so this line is taken out, present or not, before the comparison.
    std::erase(errors, "Open vaults failed");
    EXPECT_EQ(errors, c.connecting_errors);
  }
  EXPECT_EQ(Diag(), "");
}

TEST_F(LoginTest, UnreachableCloudEndsTheLoginAtTheChallenge) {
  struct Case {
    const char* name;
    const char* mode;
    std::string workspace;  // empty: the cloud's
  } cases[] = {
      {"connections dropped", "unreachable", ""},
      {"nothing listens", "normal", "127.0.0.1:1"},
      {"plain HTTP to a TLS port", "tls_internal_error", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetMode(c.mode);
    {
      std::lock_guard lock(mu_);
      lines_.clear();
      diag_.clear();
    }
    std::string ws = c.workspace.empty() ? Workspace() : c.workspace;
    ResetWorkspaceForTesting();
    SetWorkspaceURL(ws);
    // The selection has an answer ready as well, so a login that went on too far would show up as
    // a second entry in prompts.
    ScriptUI* ui = Install({.password = "correct horse battery", .line = "rbt-0001"});
    auto r = Login(ws, "alice@example.com");
    ASSERT_FALSE(r.has_value());
    // Login hands this error on unchanged instead of replacing it with "Login failed"; the flag
    // would be lost otherwise.
    EXPECT_TRUE(r.error().serverUnreachable);
    EXPECT_EQ(ui->prompts, std::vector<std::string>{"Password"});
    // "YYYY/MM/DD HH:MM:SS Server connection failed: <error>\n", and no console line.
    std::string d = Diag();
    // The date takes 10 characters, the time 8, and a blank follows each, so the message starts at
    // index 20.
    EXPECT_EQ(d.find("Server connection failed: "), 20u) << d;
    EXPECT_EQ(d.back(), '\n');
    // The first line end is also the last character, so exactly one line was written.
    EXPECT_EQ(d.find('\n'), d.size() - 1);
    EXPECT_TRUE(ConnectingErrors().empty());
  }
}

TEST(RobotSelectionTest, LabelsAndIds) {
  using nlohmann::json;
  // In the colliding case "A" with id "b] [ID: c" and "A [ID: b]" with id "c" both give "A [ID: b]
  // [ID: c]", so the second gets " (2)" to stay distinguishable. The same robot listed twice keeps
  // equal labels, since both lead to the same id.
  struct Case {
    const char* name;
    json items;
    std::vector<std::string> labels;
    std::vector<std::string> ids;  // of each label in turn
  } cases[] = {
      {"plain names",
       json::parse(R"([{"id":"r1","name":"One"},{"id":"r2","name":"Two"}])"),
       {"One [ID: r1]", "Two [ID: r2]"},
       {"r1", "r2"}},
      {"a name that looks like a label",
       json::parse(R"([{"id":"r1","name":"Office [ID: fake]"},{"id":"r]2","name":"x [ID: y]]"}])"),
       {"Office [ID: fake] [ID: r1]", "x [ID: y]] [ID: r]2]"},
       {"r1", "r]2"}},
      {"two robots whose labels collide",
       json::parse(R"([{"id":"b] [ID: c","name":"A"},{"id":"c","name":"A [ID: b]"}])"),
       {"A [ID: b] [ID: c]", "A [ID: b] [ID: c] (2)"},
       {"b] [ID: c", "c"}},
      {"the same robot listed twice",
       json::parse(R"([{"id":"r1","name":"One"},{"id":"r1","name":"One"}])"),
       {"One [ID: r1]", "One [ID: r1]"},
       {"r1", "r1"}},
      {"an empty list", json::array(), {}, {}},
      {"not a robot list", json::parse(R"({"id":"r1","name":"One"})"), {}, {}},
      {"an entry without a name", json::parse(R"([{"id":"r1"}])"), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto labels = RobotLabels(c.items);
    EXPECT_EQ(labels, c.labels);
    std::vector<std::string> ids;
    for (const auto& l : labels) ids.push_back(RobotIdOfLabel(c.items, l));
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(RobotIdOfLabel(c.items, ""), "");
    // The text holds a real id but is no label of the list, so the lookup has to match whole
    // labels. The empty id that results is what Login reports as "No robot selected".
    EXPECT_EQ(RobotIdOfLabel(c.items, "Nobody [ID: r1]"), "");
  }
  // An empty name is kept as "" and not left out, as an entry without the name field makes
  // RobotLabels return nothing.
  EXPECT_EQ(RobotItems({{"r1", "One"}, {"r2", ""}}),
            json::parse(R"([{"id":"r1","name":"One"},{"id":"r2","name":""}])"));
}

}  // namespace
}  // namespace kv::session

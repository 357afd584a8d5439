// Plug-in processes end to end on 127.0.0.1: the plug-in list and git repositories served over TLS by a
// test server, plug-ins played by node programs that join a real bus, prebuilt archives, and the reset at
// flow stop that ends the started processes.
#include "plugins/plugins.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "input/ui.h"
#include "logging/console_logger.h"
#include "logging/filelog/filelog.h"
#include "logging/logging.h"
#include "messaging/conn.h"
#include "platform/child_process.h"
#include "plugins/exit.h"
#include "plugins/git.h"
#include "plugins/repository.h"
#include "runtime/log.h"
#include "runtime/testing/child.h"
#include "runtime/testing/test_nodes.h"
#include "session/workspace.h"

namespace kv::plugins {
namespace {

using platform::Child;

namespace fs = std::filesystem;

// Drives Run and its helpers against real git, TLS and SSH servers, and checks results, console
// lines, folders and processes. Two environments are set up once, in the order of registration:
// the bus, then Cloud, which passes on the bus's port and starts the server. For each test the
// fixture ends old plug-ins, wipes the install folder and replaces the login prompt, the process
// exit and the event pusher. Environment variables, console sinks and the session token are
// process-wide, so a test that changes one has to put it back.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new runtime::testing::BusEnvironment);

// KV_SOURCE_DIR names the source tree that holds the test data and node modules; without it a
// fixed path is used.
std::string SourceDir() {
  const char* src = std::getenv("KV_SOURCE_DIR");
  return src ? src : "/work/main";
}

// A missing file reads as empty text, so counting requests before the first one gives 0 and not an
// error.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the parent folders and replaces old content. The stream is a temporary, so the file is
// closed, and complete for the server, when the statement ends.
void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Needs at least two words, since argv[1] names the command in the message. The ASSERTs end only
// this helper; a caller goes on after a failure.
void Exec(const std::vector<std::string>& argv, const std::string& dir) {
  auto c = Child::Start({argv[0], {argv.begin() + 1, argv.end()}, dir}, false);
  ASSERT_TRUE(c.has_value()) << c.error().text;
  auto r = (*c)->Wait();
  ASSERT_TRUE(r.has_value()) << argv[1] << ": " << r.error().text;
}

// Polls every 20 ms and checks once more after the limit, so a condition that comes true during
// the last sleep still counts.
bool Eventually(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

// The test server: the plug-in list, downloads and git over TLS.
class Cloud : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = fs::path(tmp ? tmp : "/tmp") / "plugin-cloud";
    // Starts from nothing: an earlier run's work folders would already hold the tags, and its
    // request log would add to the counts.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "git");
    WriteText(dir_ / "token", "tok-1");
    WriteText(dir_ / "gituser", "user:password1");
    server_ = std::make_unique<runtime::testing::ChildProcess>();
    ASSERT_TRUE(server_
                    ->Start({"/usr/bin/python3", SourceDir() + "/src/plugins/testdata/plugin_cloud.py",
                             dir_.string()},
                            {})
                    .has_value());
    // The server tells its port in this line. The addresses, the workspace and the repository
    // entries below depend on it, so nothing may use them earlier.
    ASSERT_TRUE(server_->WaitForLine("ready port=", std::chrono::seconds(30)));
    // The prefix is 11 characters long: "ready port=4433" leaves "4433" for the number.
    for (const auto& l : server_->Lines())
      if (l.rfind("ready port=", 0) == 0) port_ = std::stoi(l.substr(11));
    // Makes the test server's CA the one to trust. The untrusted-certificate case points this
    // elsewhere and must restore it.
    setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    setenv("NODE_PATH", (SourceDir() + "/testing/node/node_modules").c_str(), 1);
    setenv("KV_NATS_PORT", std::to_string(runtime::testing::BusEnvironment::port()).c_str(), 1);
    session::SetWorkspaceURL(Host(), [](const std::string&) { return true; });
    session::SetToken("tok-1");
    // The last argument becomes the git tag, and so the version a Run must ask for: 1.0.2 here,
    // 1.0 for the broken plug-in.
    MakeRepo("acme", SourceDir() + "/src/plugins/testdata/good_plugin.js", "1.0.2");
    MakeRepo("broken", SourceDir() + "/src/plugins/testdata/broken_plugin.js", "1.0");
  }
  void TearDown() override { server_.reset(); }

  static std::string Host() { return "127.0.0.1:" + std::to_string(port_); }
  static std::string Url(const std::string& path) { return "https://" + Host() + path; }
  static const fs::path& Dir() { return dir_; }
  static void SetList(const nlohmann::json& list) { WriteText(dir_ / "list.json", list.dump()); }
  // Counts log lines equal to the whole path. Nothing here clears the log between tests, so a
  // count covers the program so far; tests that expect an exact number rely on no earlier test
  // having asked for the same path.
  static int Requests(const std::string& path) {
    std::istringstream in(ReadText(dir_ / "requests.log"));
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l == path;
    return n;
  }

 private:
  // Commits the real program, tags it, then commits one that exits at once with status 9. An
  // installation that took the branch's head instead of the tag would therefore fail to become
  // ready. The server's copy is a bare clone, which carries the tag along.
  static void MakeRepo(const std::string& name, const std::string& app, const std::string& tag) {
    fs::path work = dir_ / ("work-" + name);
    fs::create_directories(work);
    // The identity is given on the command line, so committing works on a machine without any git
    // configuration.
    std::vector<std::string> git = {"git", "-c", "user.name=t", "-c", "user.email=t@example.org"};
    auto run = [&](std::vector<std::string> args) {
      std::vector<std::string> argv = git;
      argv.insert(argv.end(), args.begin(), args.end());
      Exec(argv, work.string());
    };
    run({"init", "-q"});
    WriteText(work / "app.js", ReadText(app));
    run({"add", "app.js"});
    run({"commit", "-q", "-m", "plug-in"});
    run({"tag", tag});
    WriteText(work / "app.js", "process.exit(9); // after the tag\n");
    run({"commit", "-q", "-am", "later"});
    Exec({"git", "clone", "-q", "--bare", work.string(), (dir_ / "git" / (name + ".git")).string()},
         dir_.string());
  }

  static inline fs::path dir_;
  static inline int port_ = 0;
  std::unique_ptr<runtime::testing::ChildProcess> server_;
};

const auto* const kCloud = ::testing::AddGlobalTestEnvironment(new Cloud);

// Runs the plug-in on another thread and resets the plug-ins once the cloud has seen `path` asked for. The
// run's result (none when the request never came or the run did not end within 5 s of the reset) and the
// time from the reset to the run's end.
std::pair<std::optional<Result<void>>, std::chrono::steady_clock::duration> RunThenReset(
    const std::string& type, const std::string& version, const std::string& path) {
  std::optional<Result<void>> got;
  std::mutex mu;
  // Run blocks until it succeeds or fails, so it needs a thread of its own; mu guards got between
  // that thread and the polling below.
  std::thread run([&] {
    auto r = plugins::Run(type, version);
    std::lock_guard lock(mu);
    got = r;
  });
  // The reset has to hit a transfer in progress. The logged request is the sign that the plug-in's
  // installation has got that far.
  bool asked = Eventually([&] { return Cloud::Requests(path) >= 1; });
  auto t0 = std::chrono::steady_clock::now();
  plugins::Reset();
  Eventually(
      [&] {
        std::lock_guard lock(mu);
        return got.has_value();
      },
      std::chrono::seconds(5));
  // Includes the time Reset itself takes and up to one polling step of 20 ms, which the callers'
  // limits of 1 and 2 seconds allow for.
  auto took = std::chrono::steady_clock::now() - t0;
  run.join();
  // Without the request the reset interrupted nothing of interest, so the result is dropped and
  // the caller's has_value check fails.
  if (!asked) got.reset();
  return {got, took};
}

// Answers the git login prompts and records them.
class FakeUI : public input::UI {
 public:
  // Appends to a list owned by the fixture, so prompts answered by several FakeUI objects in one
  // test add up in order.
  FakeUI(std::string user, std::string password, std::vector<std::string>* asked)
      : user_(std::move(user)), password_(std::move(password)), asked_(asked) {}
  Result<std::string> Prompt(std::string_view label, char32_t, const input::Validator&) override {
    asked_->emplace_back(label);
    // Only the label "Git Username" gets the user name; any other prompt is answered with the
    // password.
    return std::string(label == "Git Username" ? user_ : password_);
  }
  Result<std::string> Select(std::string_view, const nlohmann::json&, const input::Labels&,
                             const input::Parse&) override {
    // Fails on purpose: a git login should need prompts only, and a selection would show up as a
    // failed run.
    return Fail("no selection here");
  }

 private:
  std::string user_, password_;
  std::vector<std::string>* asked_;
};

// Captures both ways text leaves the robot: JSON console lines and plain text. Plug-in reader
// threads write while the test reads, hence the mutex. Both sinks are process-wide and hold this,
// so only one capture may live at a time, and the destructor takes both away.
class PluginConsoleCapture {
 public:
  PluginConsoleCapture() {
    logging::ConsoleLog().Reset({.write = [this](std::string_view line) -> Result<void> {
      std::lock_guard lock(mu_);
      lines_.push_back(nlohmann::json::parse(line));
      return {};
    }});
    runtime::SetPlainSink([this](std::string_view text) {
      std::lock_guard lock(mu_);
      plain_ += text;
    });
  }
  ~PluginConsoleCapture() {
    logging::ConsoleLog().Reset({});
    runtime::SetPlainSink({});
  }
  // A line without a status is read as an empty one, so leaving out the last argument asks for a
  // line that carries none.
  bool Has(const std::string& level, const std::string& msg, const std::string& status = "") {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_)
      if (l["level"] == level && l["msg"] == msg && l.value("status", "") == status) return true;
    return false;
  }
  // Ignores level and status, for checks that a message was not relayed in any form.
  bool HasMsg(const std::string& msg) {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_)
      if (l["msg"] == msg) return true;
    return false;
  }
  std::string Plain() {
    std::lock_guard lock(mu_);
    return plain_;
  }

 private:
  std::mutex mu_;
  std::vector<nlohmann::json> lines_;
  std::string plain_;
};

// One time stamp is null and the other is text, so each list also decodes both forms the record
// allows.
nlohmann::json Entry(const std::string& ns, const std::string& repo, const std::string& lang) {
  return {{"id", "p-" + ns},     {"created_at", nullptr}, {"updated_at", "2024-01-02T03:04:05Z"},
          {"workspace_id", "w"}, {"creator_id", "u"},     {"namespace", ns},
          {"schema", "e30="},    {"document", "e30="},    {"repo", repo},
          {"lang", lang}};
}

// The /proc entry stays until the process is reaped, so false means that it has ended and was also
// waited for.
bool ProcessAlive(int pid) { return fs::exists("/proc/" + std::to_string(pid)); }

class PluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ends an earlier test's plug-ins before their folders are removed, and drops the cached list
    // so that the one written below is fetched.
    plugins::Reset();
    fs::remove_all(PluginDir());
    input::SetUI(std::make_unique<FakeUI>("user", "password1", &asked_));
    // Records the status and returns, so the code after ExitProcess runs and Run gives back a
    // failure the test can look at.
    SetExitForTesting([this](int status) { exits_.push_back(status); });
    pusher_ = std::make_shared<runtime::testing::RecordingPusher>();
    runtime::SetEventPusher(pusher_);
    // Each namespace leads to one route: a git clone, a server that stalls, plain http, a prebuilt
    // archive or an address of neither kind. Tests pick a route by the node type they run.
    Cloud::SetList({{"ok", true},
                    {"plugins",
                     {Entry("Acme.Tools", Cloud::Url("/git/acme.git"), "js"),
                      Entry("Broken", Cloud::Url("/git/broken.git"), "js"),
                      Entry("Stall", Cloud::Url("/stall/acme.git"), "js"),
                      Entry("Plain", "http://" + Cloud::Host() + "/git/acme.git", "js"),
                      Entry("Tool", Cloud::Url("/files/tool.tar.gz"), "go"),
                      Entry("Slow", Cloud::Url("/stall-file/slow.tar.gz"), "go"),
                      Entry("Evil", Cloud::Url("/files/evil.tar.gz"), "go"),
                      Entry("Weird", Cloud::Url("/files/readme.txt"), "go"),
                      Entry("Left", Cloud::Url("/files/shared/a.tar.gz"), "go"),
                      Entry("Right", Cloud::Url("/files/shared/b.tar.gz"), "go")}}});
  }
  void TearDown() override {
    // Comes before the hooks are taken away, since ending a plug-in may still wake code that uses
    // them.
    plugins::Reset();
    runtime::SetEventPusher(nullptr);
    SetExitForTesting({});
    input::SetUI(nullptr);
  }

  std::vector<std::string> asked_;
  std::vector<int> exits_;
  std::shared_ptr<runtime::testing::RecordingPusher> pusher_;
};

// Follows one git plug-in through clone, start, use, reuse by a second node type, reset and
// restart. Later steps rest on the earlier ones: the restart needs the folder that the first run
// left.
TEST_F(PluginsTest, GitPluginIsClonedAtItsTagStartedAndJoinsTheBus) {
  PluginConsoleCapture console;
  auto r = plugins::Run("Acme.Tools.echo", "1.0.2");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(asked_, (std::vector<std::string>{"Git Username", "Git Password"}));
  EXPECT_TRUE(exits_.empty());
  // The working copy holds the tagged program, not the later commit.
  fs::path dir = fs::path(PluginDir()) / "src" / Cloud::Host() / "git/acme/1.0.2";
  EXPECT_NE(ReadText(dir / "app.js").find("Acme.Tools.echo"), std::string::npos);

  auto answer = messaging::Request("Acme.Tools.echo", "{}", 5);
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(*answer, "created");
  // Both lines of one write: the debug "started" line is not relayed, the info line is.
  EXPECT_TRUE(Eventually([&] { return console.Has("info", "hello from acme", "acme"); }));
  // Needs no wait: Run returned only after the "started" line had been handled, so a relayed copy
  // would already be here.
  EXPECT_FALSE(console.HasMsg("ready"));

  // Another type of the namespace at another version: the running process serves it.
  auto pids = RunningProcessIds();
  ASSERT_EQ(pids.size(), 1u);
  // The repository has no tag 2.0.0, so success also shows that the registry answered and no
  // installation was tried.
  EXPECT_TRUE(plugins::Run("Acme.Tools.other", "2.0.0").has_value());
  EXPECT_EQ(RunningProcessIds(), pids);
  EXPECT_EQ(Cloud::Requests("/api/plugins.list"), 1);

  // The stop: the process ends; the next run fetches the list again and starts a new process without
  // cloning or asking again.
  plugins::Reset();
  EXPECT_TRUE(RunningProcessIds().empty());
  EXPECT_TRUE(Eventually([&] { return !ProcessAlive(pids[0]); }));
  ASSERT_TRUE(plugins::Run("Acme.Tools.echo", "1.0.2").has_value());
  // The reset dropped the cached list, hence a second request; it kept the installed folder, hence
  // still only the two prompts of the first run.
  EXPECT_EQ(Cloud::Requests("/api/plugins.list"), 2);
  EXPECT_EQ(asked_.size(), 2u);
  auto again = RunningProcessIds();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0], pids[0]);
}

// The program ends without a "started" line, so the reader reports false and runPlugin fails at
// once, without waiting for its time limit.
TEST_F(PluginsTest, PluginThatExitsBeforeReadyFailsTheRun) {
  PluginConsoleCapture console;
  auto r = plugins::Run("Broken.node", "1.0");
  ASSERT_FALSE(r.has_value());
  // A start failure comes back from Run with its own text, while an installation failure comes
  // back as "plugin init failed".
  EXPECT_EQ(r.error().text, "Broken closed unexpectedly");
  EXPECT_TRUE(console.Has("error", "Broken closed unexpectedly"));
  EXPECT_TRUE(console.Has("error", "missing configuration")) << "its own error line is relayed";
  // Searches the whole event as text, so the check does not depend on where the code stands in it.
  EXPECT_TRUE(pusher_->WaitFor([](const nlohmann::json& ev) {
    return ev.value("type", "") == "error" && ev.dump().find("Broken.Err") != std::string::npos;
  }));
  EXPECT_FALSE(IsPluginRegistered("Broken"));
}

// The error line of a failed clone, as printed in bold red.
std::string PluginCloneError(const std::string& plain) {
  constexpr std::string_view kStart = "\x1b[31;1merror: ";
  // Takes the last such line, so progress or other errors printed before it do not matter.
  auto at = plain.rfind(kStart);
  if (at == std::string::npos) return {};
  auto end = plain.find("\x1b[0m", at);
  // Leaves out the colour codes and the "error: " prefix, so that callers compare the bare cause.
  return plain.substr(at + kStart.size(), end - at - kStart.size());
}

TEST_F(PluginsTest, FailedClonesNameTheirCauseEndTheProcessAndLeaveNoFolder) {
  struct Case {
    std::string name;
    std::string password;
    std::string version;
    bool trusted;
    std::string want;  // the start of the error text
  } cases[] = {
      {"missing tag", "password1", "9.9.9", true, "reference not found: refs/tags/9.9.9"},
      {"wrong password", "wrong-password", "1.0.2", true, "authentication failed"},
      {"untrusted certificate", "password1", "1.0.2", false, "certificate not trusted: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so the recorded exits, the plug-ins and the install folder are
    // cleared by hand. A clone left by one row would make the next one succeed without cloning.
    exits_.clear();
    plugins::Reset();
    fs::remove_all(PluginDir());
    input::SetUI(std::make_unique<FakeUI>("user", c.password, &asked_));
    // The system roots do not hold the test CA; the list is fetched (and cached) before they are in force.
    ASSERT_TRUE(getPlugin("Acme.Tools").has_value());
    if (!c.trusted) setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", 1);
    PluginConsoleCapture console;
    auto r = plugins::Run("Acme.Tools.echo", c.version);
    // Put back before the first ASSERT, which could leave the test early and pass the wrong roots
    // on to later ones.
    setenv("SSL_CERT_FILE", (Cloud::Dir() / "ca.pem").c_str(), 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "plugin init failed");
    EXPECT_EQ(exits_, std::vector<int>{1});
    // A match at position 0 only, so it tests how the text starts; the certificate row has further
    // detail after its colon.
    EXPECT_EQ(PluginCloneError(console.Plain()).rfind(c.want, 0), 0u) << console.Plain();
    fs::path parent = fs::path(PluginDir()) / "src" / Cloud::Host() / "git/acme";
    EXPECT_FALSE(fs::exists(parent / c.version));
    std::error_code ec;
    // A folder that cannot be opened gives the end iterator, so a parent that was not created
    // passes too.
    EXPECT_EQ(fs::directory_iterator(parent, ec), fs::directory_iterator()) << "no partial clone left";
  }
}

// Nothing but empty folders under dir.
bool NoFiles(const fs::path& dir) {
  // A missing folder sets the error code, skips the loop and counts as having no files.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (!it->is_directory()) return false;
  return true;
}

TEST_F(PluginsTest, StalledServerEndsAtAResetAndAfterTheLowSpeedTime) {
  fs::path parent = fs::path(PluginDir()) / "src" / Cloud::Host() / "stall/acme";
  const std::string upload = "/stall/acme.git/git-upload-pack";
  {
    // The server advertises its refs, then never answers the upload request: a reset ends the clone.
    PluginConsoleCapture console;
    // The upload request is the one left unanswered, so seeing it in the log means that the clone
    // is waiting inside its transfer.
    auto [got, took] = RunThenReset("Stall.node", "1.0.2", upload);
    ASSERT_TRUE(got.has_value());
    EXPECT_LT(took, std::chrono::seconds(2));
    ASSERT_FALSE(got->has_value());
    EXPECT_EQ(got->error().text, "plugin init failed");
    EXPECT_TRUE(console.Has("error", "cancelled", "failed"));
    EXPECT_TRUE(exits_.empty()) << "a cancelled clone does not end the robot";
    EXPECT_TRUE(NoFiles(parent)) << "no partial clone left";
  }
  {
    // Without a reset the transfer ends by itself once nothing came for the low-speed time.
    SetLowSpeedTime(std::chrono::seconds(1));
    PluginConsoleCapture console;
    auto t0 = std::chrono::steady_clock::now();
    auto r = plugins::Run("Stall.node", "1.0.2");
    // Restored before the checks, because an ASSERT may leave the test and the setting is not tied
    // to the fixture.
    SetLowSpeedTime(std::chrono::seconds(30));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(PluginCloneError(console.Plain()), "transfer stalled: nothing received for 1 seconds");
    // A stall counts as a failed clone and asks for exit status 1, whereas the reset above left
    // the list empty.
    EXPECT_EQ(exits_, std::vector<int>{1});
    EXPECT_TRUE(NoFiles(parent));
  }
}

// Every file under dir, read together.
std::string AllFiles(const fs::path& dir) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) out += ReadText(it->path());
  return out;
}

TEST_F(PluginsTest, AFailedBuildsOwnOutputGoesToTheFileLog) {
  // A "go" on the PATH whose build fails the way a compiler does, on standard error.
  fs::path bin = Cloud::Dir() / "fakebin";
  // Writes to standard error only, so finding the text in the log also shows that both streams
  // were joined. Its status 2 becomes "exit status 2" in the checks below.
  WriteText(bin / "go", "#!/bin/sh\necho 'main.go:3:2: undefined: frobnicate' >&2\nexit 2\n");
  fs::permissions(bin / "go", fs::perms::owner_all);
  std::string path = std::getenv("PATH");
  // Put first on the PATH, so it is found before a real "go" on the machine.
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  fs::path logs = Cloud::Dir() / "logs";
  fs::create_directories(logs);
  logging::InitFileLogger(logs.string());
  logging::filelog::MarkParsed();
  // The repository holds a node program; the language "go" in the list entry alone selects the
  // build command.
  Cloud::SetList({{"ok", true}, {"plugins", {Entry("GoBuild", Cloud::Url("/git/acme.git"), "go")}}});
  PluginConsoleCapture console;
  auto r = plugins::Run("GoBuild.node", "1.0.2");
  setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(r.has_value());
  // This comes from the second build, the one in runPlugin. The first one, during installation, is
  // only printed, and the run goes on.
  EXPECT_EQ(r.error().text, "exit status 2");
  EXPECT_TRUE(console.Has("error", "GoBuild cannot be built: exit status 2"));
  EXPECT_NE(console.Plain().find("Error:  exit status 2"), std::string::npos) << "the install's own build";
  // Has to come before the files are read, so that what was logged is in them.
  logging::filelog::Flush();
  std::string logged = AllFiles(logs);
  EXPECT_NE(logged.find("undefined: frobnicate"), std::string::npos) << logged;
  // The command stands in the log beside its output, so a reader can tell which build failed.
  EXPECT_NE(logged.find("go build -o bin/plugin"), std::string::npos) << logged;
}

// OpenSSH's sshd serving the test repositories as user "git", with an RSA client key.
class SshServer {
 public:
  // Uses EXPECT throughout, since a gtest ASSERT returns from the function and cannot stand in a
  // constructor. After a failed start port_ stays 0 and the clones fail.
  SshServer() {
    dir_ = Cloud::Dir() / "sshd";
    server_ = std::make_unique<runtime::testing::ChildProcess>();
    auto started = server_->Start({"/usr/bin/python3", SourceDir() + "/src/plugins/testdata/git_sshd.py",
                                   dir_.string(), (Cloud::Dir() / "git").string()},
                                  {});
    EXPECT_TRUE(started.has_value());
    EXPECT_TRUE(server_->WaitForLine("ready port=", std::chrono::seconds(30)));
    for (const auto& l : server_->Lines())
      if (l.rfind("ready port=", 0) == 0) port_ = std::stoi(l.substr(11));
  }
  std::string Url(const std::string& repo) const {
    return "git@[127.0.0.1:" + std::to_string(port_) + "]:" + repo;
  }
  std::string KnownName() const { return "[127.0.0.1]:" + std::to_string(port_); }
  // "<type> <base64>" of the server's host key.
  std::string HostKey() const {
    // Reads the first two words and leaves out a comment at the end of the line, so the result can
    // follow a host name in a known-hosts entry.
    std::istringstream in(ReadText(dir_ / "host_ed25519.pub"));
    std::string type, key;
    in >> type >> key;
    return type + " " + key;
  }
  fs::path ClientKey() const { return dir_ / "id_rsa"; }

 private:
  fs::path dir_;
  int port_ = 0;
  std::unique_ptr<runtime::testing::ChildProcess> server_;
};

// Runs the same clone against three known-hosts files: no entry, an entry with another key, and
// the server's own key. Only the last may succeed, and the first two must name different causes.
TEST_F(PluginsTest, SshClonesWithAnRsaKeyAndNamesHostKeyFailures) {
  SshServer sshd;
  fs::path profile = Cloud::Dir() / "profile";
  fs::create_directories(profile / ".ssh");
  fs::copy_file(sshd.ClientKey(), profile / ".ssh/id_rsa", fs::copy_options::overwrite_existing);
  // OpenSSH refuses a private key that others can read, so the copy is limited to its owner.
  fs::permissions(profile / ".ssh/id_rsa", fs::perms::owner_read | fs::perms::owner_write);
  setenv("USERPROFILE", profile.c_str(), 1);
  fs::path known = Cloud::Dir() / "known_hosts";
  // Takes the place of the default files, so entries of the user or the machine cannot change the
  // outcome.
  setenv("SSH_KNOWN_HOSTS", known.c_str(), 1);
  // Has the same key type as the server's key but is not that key, so the entry matches by name
  // and type and differs only in the key.
  const std::string other_key =
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEKyv6Y6zTHoOBs0VVG3LLVJbk8TxOuhDShzLKChdy3L";
  struct Case {
    std::string name;
    std::string known;  // the known-hosts file
    std::string want;   // the start of the error text; empty: the clone works
  } cases[] = {
      {"unknown host key", "", "unknown host key for " + sshd.KnownName() + ": ssh-ed25519 SHA256:"},
      {"changed host key", sshd.KnownName() + " " + other_key + "\n",
       "host key changed for " + sshd.KnownName() + ": ssh-ed25519 SHA256:"},
      {"listed host key", sshd.KnownName() + " " + sshd.HostKey() + "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exits_.clear();
    plugins::Reset();
    fs::remove_all(PluginDir());
    // For the unknown-host row this writes an empty file, so the list exists and simply names no
    // host.
    WriteText(known, c.known);
    // Written after the Reset, which dropped the cached list; the next Run therefore fetches this
    // entry.
    Cloud::SetList({{"ok", true}, {"plugins", {Entry("Ssh.Tools", sshd.Url("acme.git"), "js")}}});
    PluginConsoleCapture console;
    auto r = plugins::Run("Ssh.Tools.echo", "1.0.2");
    if (c.want.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().text << console.Plain();
      EXPECT_TRUE(exits_.empty());
      EXPECT_TRUE(asked_.empty()) << "no password is asked for an SSH clone";
      EXPECT_EQ(console.Plain().find("debug1:"), std::string::npos) << "ssh's own chatter is not relayed";
      EXPECT_EQ(console.Plain().find("OpenSSH_"), std::string::npos) << console.Plain();
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(exits_, std::vector<int>{1});
    EXPECT_EQ(PluginCloneError(console.Plain()).rfind(c.want, 0), 0u) << console.Plain();
  }
  unsetenv("SSH_KNOWN_HOSTS");
  unsetenv("USERPROFILE");
}

// A gzip-compressed tar with the entries (name, text, mode).
void WriteTarGz(const fs::path& file, const std::vector<std::tuple<std::string, std::string, int>>& entries) {
  // Entries are written in the order given, which matters to tests where the last one is the
  // program. libarchive wants the filter and format set before the file is opened.
  fs::create_directories(file.parent_path());
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, file.c_str());
  for (const auto& [name, text, mode] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, static_cast<mode_t>(mode));
    // Set before the header is written, because a tar header carries the size ahead of the data.
    archive_entry_set_size(e, static_cast<la_int64_t>(text.size()));
    archive_write_header(a, e);
    archive_write_data(a, text.data(), text.size());
    archive_entry_free(e);
  }
  // Writes the end of the archive; the file is complete only after this.
  archive_write_close(a);
  archive_write_free(a);
}

TEST_F(PluginsTest, PrebuiltArchiveIsDownloadedOnceAndItsLastEntryRuns) {
  // The readme comes first and is not executable, the program comes last, so starting the wrong
  // entry would fail. The final exec keeps the process id and holds the output open for a minute.
  WriteTarGz(Cloud::Dir() / "files/tool.tar.gz", {{"a-readme", "read me", 0644},
                                                  {"plugin-run",
                                                   "#!/bin/sh\necho '{\"level\":\"info\",\"msg\":\"prebuilt "
                                                   "up\",\"status\":\"started\"}'\nexec sleep 60\n",
                                                   0755}});
  PluginConsoleCapture console;
  auto r = plugins::Run("Tool.x", "1.0");
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_TRUE(console.Has("info", "prebuilt up", "started"));
  // The archive's file name and the version are both folders in the path, which keeps versions and
  // neighbouring archives apart.
  fs::path folder = fs::path(PluginDir()) / "bin" / Cloud::Host() / "files/tool.tar.gz/1.0";
  EXPECT_TRUE(fs::exists(folder / "plugin-run"));
  EXPECT_FALSE(fs::exists(folder / "tool.tar.gz")) << "the archive is deleted after unpacking";
  auto pids = RunningProcessIds();
  ASSERT_EQ(pids.size(), 1u);

  // The reset ends the whole process group (the shell became "sleep"); a folder with entries is used as
  // it is, even when the download has gone.
  plugins::Reset();
  EXPECT_TRUE(Eventually([&] { return !ProcessAlive(pids[0]); }));
  fs::remove(Cloud::Dir() / "files/tool.tar.gz");
  ASSERT_TRUE(plugins::Run("Tool.x", "1.0").has_value());
  // One request for two runs: the second found entries in the folder, which it had to, with the
  // file gone from the server.
  EXPECT_EQ(Cloud::Requests("/files/tool.tar.gz"), 1);
}

// A prebuilt plug-in's program that says which namespace it serves, then becomes `sleep`.
std::string Announcing(const std::string& name) {
  return "#!/bin/sh\necho '{\"level\":\"info\",\"msg\":\"" + name +
         " up\",\"status\":\"started\"}'\nexec sleep 60\n";
}

TEST_F(PluginsTest, ArchivesOfOneUrlFolderAreInstalledApartAndEachRunsItsOwnProgram) {
  // Both archives lie in the same URL folder and hold differently named programs, so a mix-up
  // would show in the files as well as in the relayed lines.
  WriteTarGz(Cloud::Dir() / "files/shared/a.tar.gz", {{"run-left", Announcing("left"), 0755}});
  WriteTarGz(Cloud::Dir() / "files/shared/b.tar.gz", {{"run-right", Announcing("right"), 0755}});
  PluginConsoleCapture console;
  auto left = plugins::Run("Left.x", "1.0");
  ASSERT_TRUE(left.has_value()) << left.error().text;
  auto right = plugins::Run("Right.x", "1.0");
  ASSERT_TRUE(right.has_value()) << right.error().text;
  EXPECT_TRUE(console.Has("info", "left up", "started"));
  EXPECT_TRUE(console.Has("info", "right up", "started"));
  fs::path shared = fs::path(PluginDir()) / "bin" / Cloud::Host() / "files/shared";
  EXPECT_TRUE(fs::exists(shared / "a.tar.gz/1.0/run-left"));
  EXPECT_TRUE(fs::exists(shared / "b.tar.gz/1.0/run-right"));
  EXPECT_FALSE(fs::exists(shared / "b.tar.gz/1.0/run-left"));
  EXPECT_EQ(Cloud::Requests("/files/shared/a.tar.gz"), 1);
  EXPECT_EQ(Cloud::Requests("/files/shared/b.tar.gz"), 1);
  // One process for each namespace, both running at once; starting the second does not end the
  // first.
  EXPECT_EQ(RunningProcessIds().size(), 2u);
}

// A plug-in holds its standard streams and nothing of the robot's: not the bus's sockets, not the log
// files, not a socket a library left without close-on-exec.
TEST_F(PluginsTest, APluginHoldsOnlyItsStandardStreams) {
  // Written here again, so that this test does not need the one before it to have run.
  WriteTarGz(Cloud::Dir() / "files/shared/a.tar.gz", {{"run-left", Announcing("left"), 0755}});
  ASSERT_TRUE(plugins::Run("Left.x", "1.0").has_value());
  auto pids = RunningProcessIds();
  ASSERT_EQ(pids.size(), 1u);
  std::string proc = "/proc/" + std::to_string(pids[0]);
  // Until the shell has become "sleep" it may hold its own script open, which would look like an
  // inherited descriptor.
  ASSERT_TRUE(Eventually([&] {
    std::error_code ec;
    return fs::read_symlink(proc + "/exe", ec).filename() == "sleep";
  }));
  // sleep opens its locale files for a moment as it starts: what it was given stays, what it opened goes.
  std::vector<std::string> fds;
  EXPECT_TRUE(Eventually([&] {
    // Each poll starts from an empty list; what an earlier poll saw must not remain once it is
    // closed.
    fds.clear();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(proc + "/fd", ec)) fds.push_back(e.path().filename());
    // A directory listing has no fixed order, so it is sorted before the comparison.
    std::sort(fds.begin(), fds.end());
    return fds == std::vector<std::string>{"0", "1", "2"};
  })) << ::testing::PrintToString(fds);
}

TEST_F(PluginsTest, AStopEndsADownloadThatGetsNoAnswerAtOnce) {
  PluginConsoleCapture console;
  auto [got, took] = RunThenReset("Slow.x", "1.0", "/stall-file/slow.tar.gz");
  ASSERT_TRUE(got.has_value());
  // The server holds its answer back, so an end this soon comes from the cancel check and not from
  // a time limit.
  EXPECT_LT(took, std::chrono::seconds(1));
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error().text, "plugin init failed");
  EXPECT_TRUE(console.Has("error", "cancelled", "failed"));
  // The download was written to a partial folder beside this one; the final folder appears only
  // through the rename at the end.
  EXPECT_FALSE(fs::exists(fs::path(PluginDir()) / "bin" / Cloud::Host() / "stall-file/slow.tar.gz/1.0"));
  EXPECT_TRUE(exits_.empty());
}

TEST_F(PluginsTest, InstallFailuresFailTheRunAndLeaveNothingInstalled) {
  // The harmless entry comes first, so an unpacking that goes entry by entry has already written a
  // file when it meets the refused path.
  WriteTarGz(Cloud::Dir() / "files/evil.tar.gz", {{"ok", "x", 0755}, {"../../escaped", "x", 0644}});
  struct Case {
    std::string type;
    std::string line;  // the console line of the failure, status "failed"
  } cases[] = {
      {"Plain.x", "Insecure Repository"},
      {"Evil.x", "illegal file path in archive: ../../escaped"},
      {"Weird.x", "Invalid Repository"},
      {"Nobody.x", "Plugin not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // A new capture for each row, so that a line written by an earlier row cannot satisfy this
    // one.
    PluginConsoleCapture console;
    auto r = plugins::Run(c.type, "1.0");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "plugin init failed");
    EXPECT_TRUE(console.Has("error", c.line, "failed"));
  }
  EXPECT_FALSE(fs::exists(fs::path(PluginDir()) / "bin" / Cloud::Host() / "files/evil.tar.gz/1.0"));
  EXPECT_FALSE(fs::exists(fs::path(PluginDir()) / "bin" / "escaped"));
  EXPECT_FALSE(fs::exists(fs::path(PluginDir()) / "escaped"));
  // Only a failed clone or git login ends the process; these failures come before a clone or
  // belong to a download.
  EXPECT_TRUE(exits_.empty());
  EXPECT_TRUE(asked_.empty()) << "nothing was cloned";
}

TEST_F(PluginsTest, PluginListFailures) {
  struct Case {
    std::string name;
    std::string token;
    nlohmann::json list;
    std::string want;
  } cases[] = {
      {"refused", "tok-1", {{"ok", false}, {"plugins", nlohmann::json::array()}}, "Failed to fetch plugins"},
      {"no login", "other", {{"ok", true}}, "401: [1] no"},
      {"wrong kind", "tok-1", {{"ok", true}, {"plugins", {{{"namespace", 5}}}}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the cached list; otherwise a list fetched earlier would be returned and the row's own
    // would not be asked for.
    plugins::Reset();
    Cloud::SetList(c.list);
    session::SetToken(c.token);
    auto got = getPlugin("Acme.Tools");
    // Restored before the ASSERT, because the session token outlives this test.
    session::SetToken("tok-1");
    ASSERT_FALSE(got.has_value());
    // The row with a number as namespace only has to fail; its text comes from decoding and is
    // left open.
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().text, c.want);
    }
  }
}

}  // namespace
}  // namespace kv::plugins

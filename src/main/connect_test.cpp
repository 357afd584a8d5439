// The robot binary's connect command against the test cloud over TLS, driven through the console protocol as
// the tray drives it (`connect -w <workspace> -i <user> --stdin`): login, robot selection, the wait for a
// termination signal, and the exit statuses and lines of failed logins.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/client.h"
#include "testing/cloud/peer_process.h"

namespace {

using kv::testing::PeerProcess;
using Clock = std::chrono::steady_clock;

// The robot as a child with its three standard streams on pipes.
class Robot {
 public:
  // pipe() puts the read end at index 0 and the write end at index 1, so the child takes in[0],
  // out[1] and err[1] and the parent keeps the other three. If a pipe cannot be made, pid_ stays
  // -1 and started() reports false.
  Robot(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      // After dup2 the child closes all six originals. Were it to keep in[1], its own standard
      // input could never reach end of file, because a writer would still be open.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      // execv wants pointers to writable characters and a closing null pointer. `bin` and `copy`
      // own those characters and must outlive the call, so `copy` is filled before its pointers
      // are taken.
      std::vector<char*> argv;
      std::string bin = KV_ROBOT_BIN;
      argv.push_back(bin.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stream buffers inherited
      // from the test process, and 127 then shows up as the result of Wait().
      _exit(127);
    }
    // The parent gives up the child's ends. With out[1] or err[1] still open here, reads would not
    // see the end of the stream after the robot exits, and RestOfConsole() and Stderr() would run
    // into their time limits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  // A robot still unreaped, for example after a failed assertion, is killed and waited for, so it
  // leaves neither a process nor a zombie. Once status_ is set the pid has been reaped and may
  // belong to another process, so it must not be signalled.
  ~Robot() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
      if (fd >= 0) close(fd);
    }
  }

  bool started() const { return pid_ > 0; }

  // The next console line (a JSON object) on standard output; plain-text lines are kept in `plain`.
  std::optional<nlohmann::json> NextConsoleLine(
      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    // One deadline covers the whole call: plain-text lines that are skipped on the way do not
    // extend it.
    auto deadline = Clock::now() + timeout;
    for (;;) {
      auto nl = out_buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = out_buf_.substr(0, nl);
        out_buf_.erase(0, nl + 1);
        // With exceptions off, text that is not JSON gives a discarded value, for which
        // is_object() is false. Valid JSON that is no object, such as a bare number, goes to
        // `plain` as well.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object()) return j;
        plain.push_back(line);
        continue;
      }
      // An unfinished line stays in out_buf_ when this gives up, and a later call continues it.
      if (!ReadSome(out_, out_buf_, deadline)) return std::nullopt;
    }
  }

  void WriteLine(const std::string& line) {
    std::string s = line + "\n";
    // ASSERT_EQ needs a function returning void, and on failure it leaves only this helper; the
    // calling test goes on.
    ASSERT_EQ(write(in_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }

  // Asking also reaps: with WNOHANG, waitpid returns 0 while the child lives and its pid once it
  // has ended. A child can be reaped only once, so the status is stored here for Wait() and the
  // destructor.
  bool Running() {
    if (status_) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    return !status_;
  }
  void Signal(int sig) { kill(pid_, sig); }

  // The exit status (128 + signal number when a signal ended it), or -1 after the time-out.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    // Polls every 10 ms instead of blocking, so a robot that hangs costs the time-out and not the
    // whole test run. The loop is skipped if Running() has already stored the status.
    auto deadline = Clock::now() + timeout;
    while (!status_) {
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = st;
        break;
      }
      if (Clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An orderly exit gives its own status, while an end by SIGKILL (9) gives 128 + 9 = 137.
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }

  // Everything left on standard output (console lines included) and standard error, after the exit.
  std::vector<nlohmann::json> RestOfConsole() {
    // Each line gets its own 5 seconds, and the loop normally stops earlier, at the end of the
    // stream. Lines that are not objects still land in `plain`.
    std::vector<nlohmann::json> lines;
    while (auto l = NextConsoleLine(std::chrono::seconds(5))) lines.push_back(*l);
    return lines;
  }
  std::string Stderr() {
    // The 5 seconds cover the whole read. err_buf_ keeps what has arrived, so a second call
    // returns the full text again.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (ReadSome(err_, err_buf_, deadline)) {
    }
    return err_buf_;
  }

  std::vector<std::string> plain;

 private:
  // Appends what arrives on fd; false at the end of the stream or the deadline.
  static bool ReadSome(int fd, std::string& buf, Clock::time_point deadline) {
    for (;;) {
      // Computed anew on each pass, so a poll interrupted by a signal resumes with only the time
      // left. The cast cuts fractions off: 0.9 ms left counts as expired.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      char chunk[4096];
      ssize_t n = read(fd, chunk, sizeof chunk);
      // Zero is the end of the stream and a negative count a read error; both end the reading, and
      // callers cannot tell them from the deadline.
      if (n <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }

  pid_t pid_ = -1;
  // The parent's ends: in_ is written, out_ and err_ are read. -1 marks one that was not opened,
  // which the destructor skips.
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buf_, err_buf_;
  // The raw status from waitpid, not the exit code; empty until the child has been reaped.
  std::optional<int> status_;
};

// Three cloud processes serve the whole suite: they are started once and differ in their fixtures,
// so a case picks its robot list by the cloud's name. Their mode is shared state that tests
// change, which is why SetUp puts each back to "normal" before every test.
class ConnectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kv::testing::ClearProxyEnvironment();
    // Without KV_SOURCE_DIR the fixtures are looked up below the current directory.
    const char* src = std::getenv("KV_SOURCE_DIR");
    std::string fixtures = std::string(src ? src : ".") + "/testing/cloud/";
    struct {
      const char* name;
      std::string extra;
    } clouds[] = {
        {"several", ""},
        {"one", "--fixtures " + fixtures + "fixtures-one-robot.json"},
        {"none", "--fixtures " + fixtures + "fixtures-no-robots.json"},
    };
    for (const auto& c : clouds) {
      auto started =
          PeerProcess::Start("cloud", kv::testing::PeerDir(std::string("cloud-") + c.name), c.extra);
      ASSERT_TRUE(started.has_value()) << started.error().text;
      Clouds()[c.name] = std::move(*started);
    }
  }
  // Ends the clouds while the test program is still running, instead of leaving them to the
  // destruction of static objects.
  static void TearDownTestSuite() { Clouds().clear(); }
  void SetUp() override {
    // The suite's set-up returns at the first cloud that fails to start, which leaves fewer than
    // three entries here.
    ASSERT_EQ(Clouds().size(), 3u);
    for (const auto& [name, cloud] : Clouds()) SetMode(*cloud, "normal");
  }

  static std::map<std::string, std::unique_ptr<PeerProcess>>& Clouds() {
    static std::map<std::string, std::unique_ptr<PeerProcess>> clouds;
    return clouds;
  }
  // The control port speaks plain HTTP and is separate from the port the robot logs in to.
  static std::string Control(const PeerProcess& cloud, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(cloud.Port("control_port")) + path;
  }
  static void SetMode(const PeerProcess& cloud, const std::string& mode) {
    auto c = kv::lib::http::NewHttpClient();
    auto r = c.Post(Control(cloud, "/mode"), nlohmann::json{{"mode", mode}}, nullptr);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
  }
  static std::string Workspace(const PeerProcess& cloud) {
    return "127.0.0.1:" + std::to_string(cloud.Port());
  }

  // The password is not an argument: the robot asks for it on the console, because of --stdin.
  // SSL_CERT_FILE is set in the child alone and names the CA file of this one cloud.
  static std::unique_ptr<Robot> Start(const PeerProcess& cloud, const std::string& workspace,
                                      const std::string& user) {
    return std::make_unique<Robot>(
        std::vector<std::string>{"connect", "-i", user, "-w", workspace, "--stdin"},
        std::map<std::string, std::string>{{"SSL_CERT_FILE", cloud.CaFile()}});
  }
};

// Answers the password prompt; returns the next console line after it.
std::optional<nlohmann::json> AnswerPassword(Robot& robot, const std::string& password) {
  auto prompt = robot.NextConsoleLine();
  EXPECT_TRUE(prompt.has_value());
  // EXPECT does not return, so the missing prompt has to be caught before it is dereferenced
  // below.
  if (!prompt) return std::nullopt;
  EXPECT_EQ((*prompt)["status"], "waiting_input");
  EXPECT_EQ((*prompt)["msg"], "Password");
  EXPECT_EQ((*prompt)["level"], "info");
  robot.WriteLine(password);
  // Skips the lines that do not end the login: notes without a status and the survivable vault failure.
  for (;;) {
    auto line = robot.NextConsoleLine();
    if (!line) return line;
    if (!line->contains("status") || line->value("msg", "") == "Open vaults failed") continue;
    return line;
  }
}

TEST_F(ConnectTest, SelectsTheChosenRobotAndWaitsForTheEnd) {
  struct Case {
    const char* cloud;
    nlohmann::json items;
    const char* answer;
  } cases[] = {
      {"several", nlohmann::json::parse(R"([{"id":"rbt-0001","name":"Build machine"},
                                              {"id":"rbt-0002","name":"Office [ID: fake]"}])"),
       "rbt-0002"},
      {"one", nlohmann::json::parse(R"([{"id":"rbt-0100","name":"Only robot"}])"), "rbt-0100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cloud);
    const PeerProcess& cloud = *Clouds()[c.cloud];
    (void)kv::lib::http::NewHttpClient().Delete(Control(cloud, "/requests"));
    auto robot = Start(cloud, Workspace(cloud), "alice@example.com");
    ASSERT_TRUE(robot->started());
    auto selection = AnswerPassword(*robot, "correct horse battery");
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ((*selection)["status"], "waiting_selection");
    EXPECT_EQ((*selection)["msg"], "Select Your Robot");
    EXPECT_EQ((*selection)["items"], c.items);
    robot->WriteLine(c.answer);

    // Logged in: the robot dials the proxy and waits for a termination signal (the grace is for slow
    // sanitized builds).
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A failed login also exits with 0, so the status checked below would not reveal one. Being
    // alive after the pause does.
    ASSERT_TRUE(robot->Running());
    // The signal watcher puts SIGTERM on the queue that RunConnect waits on, and the run then
    // winds down by itself. Had the signal killed the process, Wait() would return 128 + 15 = 143.
    robot->Signal(SIGTERM);
    EXPECT_EQ(robot->Wait(), 0);
    // The closing connection may log its read and write errors (no status); a failed login never shows.
    for (const auto& l : robot->RestOfConsole()) {
      EXPECT_FALSE(l.value("level", "") == "error" && l.contains("status")) << l.dump();
    }

    nlohmann::json requests;
    ASSERT_TRUE(kv::lib::http::NewHttpClient().Get(Control(cloud, "/requests"), &requests).has_value());
    std::vector<std::string> paths;
    for (const auto& r : requests) {
      std::string p = r["path"];
      // Failing to open vaults does not end a login, so those requests are left out of the
      // sequence.
      if (p.find("/vaults") == std::string::npos) paths.push_back(p);
    }
    // Compares the complete list in order, so a repeated request, such as a second dial of
    // /proxy/robot, fails the test too.
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/version", "/api/v1/auth.challenge", "/api/v1/auth.login",
                                               "/api/v1/robots.list", "/proxy/robot"}));
  }
}

TEST_F(ConnectTest, FailedLoginsEndWithAConnectingErrorAndStatusZero) {
  struct Case {
    const char* name;
    const char* cloud;
    const char* mode;
    const char* password;
    bool selects;  // reaches the selection, answered with an empty line
    const char* msg;
  } cases[] = {
      {"wrong password", "several", "normal", "wrong password!", false, "Login failed"},
      {"a server proof that does not check", "several", "bad_m2", "correct horse battery", false,
       "Login failed"},
      {"cancelled selection", "several", "normal", "correct horse battery", true, "No robot selected"},
      {"no robots", "none", "normal", "correct horse battery", true, "No robot selected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PeerProcess& cloud = *Clouds()[c.cloud];
    SetMode(cloud, c.mode);
    auto robot = Start(cloud, Workspace(cloud), "alice@example.com");
    ASSERT_TRUE(robot->started());
    auto next = AnswerPassword(*robot, c.password);
    ASSERT_TRUE(next.has_value());
    // Without a selection `next` is already the error line. Otherwise it is the prompt, and the
    // line after the empty answer replaces it.
    if (c.selects) {
      EXPECT_EQ((*next)["status"], "waiting_selection");
      if (std::string(c.cloud) == "none") {
        EXPECT_EQ((*next)["items"], nlohmann::json::array());
      }
      robot->WriteLine("");
      next = robot->NextConsoleLine();
      ASSERT_TRUE(next.has_value());
    }
    EXPECT_EQ(robot->Wait(), 0);
    // `next` has been taken off the stream and may be the last line, so it goes in first; this
    // also keeps back() valid when nothing follows.
    std::vector<nlohmann::json> lines{*next};
    for (auto& l : robot->RestOfConsole()) lines.push_back(l);
    const auto& last = lines.back();
    EXPECT_EQ(last["level"], "error") << last.dump();
    EXPECT_EQ(last["status"], "connecting") << last.dump();
    EXPECT_EQ(last["msg"], c.msg) << last.dump();
    SetMode(cloud, "normal");
  }
}

TEST_F(ConnectTest, UnreachableCloudEndsWithStatusOne) {
  const PeerProcess& cloud = *Clouds()["several"];
  struct Case {
    const char* name;
    const char* mode;
    std::string workspace;
  } cases[] = {
      {"connections dropped", "unreachable", Workspace(cloud)},
      {"nothing listens", "normal", "127.0.0.1:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetMode(cloud, c.mode);
    auto robot = Start(cloud, c.workspace, "alice@example.com");
    ASSERT_TRUE(robot->started());
    auto prompt = robot->NextConsoleLine();
    ASSERT_TRUE(prompt.has_value());
    EXPECT_EQ((*prompt)["status"], "waiting_input");
    robot->WriteLine("correct horse battery");
    // RunConnect returns 1 only for an unreachable server; the other login failures return 0.
    EXPECT_EQ(robot->Wait(), 1);
    for (const auto& l : robot->RestOfConsole()) {
      EXPECT_NE(l.value("status", ""), "connecting") << l.dump();
    }
    std::string err = robot->Stderr();
    // "YYYY/MM/DD HH:MM:SS Server connection failed: ..."
    auto at = err.find("Server connection failed: ");
    ASSERT_NE(at, std::string::npos) << err;
    // The stamp with its blanks takes 10 + 1 + 8 + 1 = 20 characters. Counted back from the
    // message, at - 20 is the first digit of the year, so the slashes at offsets 4 and 7 sit at at
    // - 16 and at - 13. More than 20 is fine, since other output may come first.
    ASSERT_GE(at, 20u);
    EXPECT_EQ(err[at - 1], ' ');
    EXPECT_EQ(err[at - 16], '/');
    EXPECT_EQ(err[at - 13], '/');
  }
  SetMode(cloud, "normal");
}

}  // namespace

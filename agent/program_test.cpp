// The agent program as the tray runs it (`--stdin connect -w <workspace> -i <user>`), against the test cloud
// over TLS and under a private X display: login with its prompts, the capture request answered with a PNG
// of the display, redialling after the proxy drops the connection, fatal login failures, and the exit on
// a termination signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/codec/codec.h"
#include "lib/desktopkit/picture.h"
#include "lib/http/client.h"
#include "platform/screen_testing.h"
#include "platform/testing/xvfb.h"
#include "testing/cloud/peer_process.h"

namespace {

using kv::testing::PeerProcess;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// LogIn expects the test cloud to accept this password for this user.
constexpr char kUser[] = "alice@example.com";
constexpr char kPassword[] = "correct horse battery";

// The agent as a child with its three standard streams on pipes.
class Agent {
 public:
  // Starts the program with fork and exec. If a pipe cannot be made, pid_ and the descriptors stay
  // at -1, and the destructor then does nothing.
  Agent(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      // The child must also drop its copy of in[1]: as long as it held a write end of its own
      // standard input, CloseStdin would never produce an end of file.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      // Set after the fork, so the test process keeps its own environment; the 1 replaces an
      // existing value.
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> argv;
      std::string bin = KV_AGENT_BIN;
      argv.push_back(bin.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
      // from the test process.
      _exit(127);
    }
    // The parent gives up the child's ends. With out[1] or err[1] still open here, reading would
    // not see an end of file after the agent has ended.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Agent() {
    // A filled status_ means the child has been reaped, and its process number may then belong to
    // another process.
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
      if (fd >= 0) close(fd);
    }
  }

  // The next console line (a JSON object) on standard output; plain-text lines are kept in `plain`.
  std::optional<json> NextConsoleLine(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
      // Buffered text is used up before more is read, because one read can bring several lines or
      // only part of one.
      auto nl = out_buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = out_buf_.substr(0, nl);
        out_buf_.erase(0, nl + 1);
        // The last argument makes a failed parse return a discarded value instead of throwing. A
        // line such as 42 parses but is not an object, so it counts as plain text too.
        auto j = json::parse(line, nullptr, false);
        if (j.is_object()) return j;
        plain.push_back(line);
        continue;
      }
      // An unfinished line stays in out_buf_ and is completed by a later call.
      if (!ReadSome(out_, out_buf_, deadline)) return std::nullopt;
    }
  }

  // Skips console lines until one with the given status; nullopt when none comes in time.
  std::optional<json> WaitStatus(const std::string& status) {
    // One deadline covers all the skipped lines, so a steady flow of other output cannot prolong
    // the wait.
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      auto line =
          NextConsoleLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!line) return std::nullopt;
      // Skipped and matching lines are both kept, so a test can still examine those a wait passed
      // over.
      seen.push_back(*line);
      // The default value keeps a line without "status" from matching a status that a test waits
      // for.
      if (line->value("status", "\x01") == status) return line;
    }
    return std::nullopt;
  }

  void WriteLine(const std::string& line) {
    std::string s = line + "\n";
    // A failed assertion leaves only this function; the calling test goes on.
    ASSERT_EQ(write(in_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void CloseStdin() {
    close(in_);
    // Keeps the destructor from closing the same descriptor again.
    in_ = -1;
  }
  void Signal(int sig) { kill(pid_, sig); }

  // The exit status (128 + signal number when a signal ended it), or -1 after the time-out.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto deadline = Clock::now() + timeout;
    while (!status_) {
      int st = 0;
      // Polls without blocking so that the time-out can apply. The status is stored because a
      // child can be reaped only once; a second Wait returns the stored result.
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
        break;
      }
      if (Clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An exit with 1 gives 1, while an end by SIGTERM, signal 15 on Linux, gives 128 + 15 = 143.
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }

  std::string Stderr() {
    auto deadline = Clock::now() + std::chrono::seconds(5);
    // Reads until the end of the stream or for 5 seconds. The end comes once the agent has gone,
    // so tests call this after Wait.
    while (ReadSome(err_, err_buf_, deadline)) {
    }
    return err_buf_;
  }

  std::vector<std::string> plain;
  std::vector<json> seen;

 private:
  // Appends what one read returns and reports true. False covers the deadline, the end of the
  // stream and an error alike; callers cannot tell them apart.
  static bool ReadSome(int fd, std::string& buf, Clock::time_point deadline) {
    for (;;) {
      // Worked out again on each round, so an interrupted poll does not restart the full wait.
      // Less than one millisecond left counts as expired.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      char chunk[65536];
      ssize_t n = read(fd, chunk, sizeof chunk);
      // After the writer has closed, poll reports the descriptor as ready and read returns 0.
      if (n <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buf_, err_buf_;
  // The raw wait status, empty until the child has been reaped.
  std::optional<int> status_;
};

// True once cond holds, checked every 20 ms for up to 20 s.
bool Eventually(const std::function<bool()>& cond) {
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A last check, for a condition that came true during the final sleep.
  return cond();
}

// One cloud process serves the whole suite. SetUp restores its mode, its handshake setting and its
// recorded frames but not its counters, so tests that use a counter note its value first.
class AgentProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kv::testing::ClearProxyEnvironment();
    auto started = PeerProcess::Start("cloud", kv::testing::PeerDir("agent-cloud"));
    ASSERT_TRUE(started.has_value()) << started.error().text;
    cloud_ = std::move(*started);
  }
  static void TearDownTestSuite() { cloud_.reset(); }
  void SetUp() override {
    // If the cloud did not start, each test fails here instead of using a null pointer in the
    // helpers.
    ASSERT_TRUE(cloud_);
    Post("/mode", {{"mode", "normal"}});
    Post("/agent/refuse", {{"refuse", false}});
    Delete("/agent/frames");
  }

  // Control requests go over plain HTTP to a port of their own, apart from the one Workspace names
  // for the agent.
  static std::string Control(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(cloud_->Port("control_port")) + path;
  }
  static json Post(const std::string& path, const json& body) {
    auto c = kv::lib::http::NewHttpClient();
    json out;
    auto r = c.Post(Control(path), body, &out);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(r.has_value()) << path << ": " << r.error().Text();
    return out;
  }
  static json Get(const std::string& path) {
    auto c = kv::lib::http::NewHttpClient();
    json out;
    auto r = c.Get(Control(path), &out);
    EXPECT_TRUE(r.has_value()) << path << ": " << r.error().Text();
    return out;
  }
  static void Delete(const std::string& path) {
    auto c = kv::lib::http::NewHttpClient();
    auto r = c.Delete(Control(path));
    EXPECT_TRUE(r.has_value()) << path << ": " << r.error().Text();
  }
  static std::string Workspace() { return "127.0.0.1:" + std::to_string(cloud_->Port()); }

  // SSL_CERT_FILE names the test cloud's certificate authority, so that the agent's TLS
  // verification can accept its certificate.
  std::unique_ptr<Agent> Start() {
    return std::make_unique<Agent>(
        std::vector<std::string>{"--stdin", "connect", "-w", Workspace(), "-i", kUser},
        std::map<std::string, std::string>{{"SSL_CERT_FILE", cloud_->CaFile()}});
  }

  // The recorded response with this id, waiting for it.
  static std::optional<json> ResponseWithId(std::uint64_t id) {
    std::optional<json> found;
    Eventually([&] {
      for (const auto& f : Get("/agent/frames")) {
        // A missing id reads as null and equals no number. The first match is returned, so a test
        // must not use an id twice.
        if (f["kind"] == "response" && f["response"].is_object() && f["response"].value("id", json()) == id) {
          found = f;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  static int Connections() { return Get("/agent/status")["connections"].get<int>(); }

  // Answers the password prompt and waits for the first connection.
  static void LogIn(Agent& agent) {
    auto prompt = agent.WaitStatus("waiting_input");
    ASSERT_TRUE(prompt);
    EXPECT_EQ((*prompt)["msg"], "Password");
    EXPECT_EQ((*prompt)["level"], "info");
    agent.WriteLine(kPassword);
    auto connecting = agent.WaitStatus("connecting");
    ASSERT_TRUE(connecting);
    EXPECT_EQ((*connecting)["msg"], "Connecting to " + Workspace());
    auto connected = agent.WaitStatus("connected");
    ASSERT_TRUE(connected);
    EXPECT_EQ((*connected)["msg"], "Connected to " + Workspace());
  }

  static inline std::unique_ptr<PeerProcess> cloud_;
};

// At 48 by 32 no channel wraps: the largest values are 47 * 4 = 188, 255 and (47 + 31) * 2 = 156.
kv::platform::RgbaImage Pattern(int w, int h) {
  kv::platform::RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto* p = img.At(x, y);
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>(255 - y * 4);
      p[2] = static_cast<std::uint8_t>((x + y) * 2);
      p[3] = 255;
    }
  }
  return img;
}

TEST_F(AgentProgramTest, ServesTheCloudRedialsAndEndsOnSigterm) {
  // Taken before the agent starts, so the later checks count only the connections of this test.
  const int before = Connections();
  auto agent = Start();

  // A refused password is reported and asked again.
  auto prompt = agent->WaitStatus("waiting_input");
  ASSERT_TRUE(prompt);
  agent->WriteLine("not the password");
  ASSERT_NO_FATAL_FAILURE(LogIn(*agent));
  // The refusal is not a JSON line; the waits inside LogIn passed it and put it into plain.
  EXPECT_NE(std::find(agent->plain.begin(), agent->plain.end(), "Error: invalid_credentials"),
            agent->plain.end())
      << testing::PrintToString(agent->plain);
  // The agent's "connected" line does not prove that the cloud has recorded the connection, so its
  // status is polled.
  ASSERT_TRUE(Eventually([&] { return Get("/agent/status")["connected"] == true; }));
  EXPECT_EQ(Connections(), before + 1);
  json info = Get("/agent/status")["info"];
  EXPECT_EQ(info["os"], "linux");
  EXPECT_EQ(info["arch"], "amd64");
  EXPECT_FALSE(info["machine_id"].get<std::string>().empty());
  EXPECT_TRUE(info.contains("machine_name"));

  // A capture answers a PNG of what the display shows.
  kv::platform::RgbaImage picture = Pattern(48, 32);
  auto shown = kv::platform::testing::ShownPicture::Show(picture, 200, 120);
  ASSERT_TRUE(shown) << shown.error().text;
  ASSERT_TRUE(kv::platform::testing::WaitUntilShown(picture, 200, 120));
  Post("/agent/send",
       {{"id", 41}, {"cmd", "capture_image"}, {"message", {{"userID", "u-1"}, {"robotID", "r-1"}}}});
  auto capture = ResponseWithId(41);
  ASSERT_TRUE(capture);
  json resp = (*capture)["response"];
  EXPECT_EQ((*capture)["frame_type"], "text");
  EXPECT_EQ(resp["code"], 0);
  EXPECT_EQ(resp["error"], "");
  ASSERT_TRUE(resp["message"].is_object());
  // The answer carries the image and no other key.
  EXPECT_EQ(resp["message"].size(), 1u) << resp["message"].dump().substr(0, 200);
  auto png = kv::lib::codec::Base64Decode(resp["message"].value("image", ""));
  ASSERT_TRUE(png.has_value());
  auto image = kv::lib::desktopkit::DecodeImage(*png);
  ASSERT_TRUE(image) << image.error().text;
  ASSERT_EQ(image->cols, 1280);
  ASSERT_EQ(image->rows, 1024);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      // Row first: the picture's corner was placed at x = 200, y = 120. The channels are blue,
      // green, red.
      const auto& got = image->at<cv::Vec3b>(120 + y, 200 + x);
      const auto* want = picture.At(x, y);
      ASSERT_TRUE(got[2] == want[0] && got[1] == want[1] && got[0] == want[2]) << x << "," << y;
    }
  }

  // Requests are served in order: an empty "cmd" gets nothing, the others their answers.
  Post("/agent/send", {{"id", 42}, {"cmd", ""}});
  Post("/agent/send", {{"id", 43}, {"cmd", "inspect_element"}, {"message", json::object()}});
  Post("/agent/send", {{"id", 44}, {"cmd", "publish_flow"}});
  // Since answers come in order, the one for 44 means that 42 and 43 have been dealt with. Only
  // then does the absence of an answer to 42 prove something.
  auto last = ResponseWithId(44);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->at("response"), json::parse(R"({"id":44,"code":0,"error":"","message":null})"));
  auto inspect = ResponseWithId(43);
  ASSERT_TRUE(inspect);
  EXPECT_EQ(inspect->at("response"),
            json::parse(R"({"id":43,"code":-1,"error":"not_available","message":null})"));
  for (const auto& f : Get("/agent/frames")) EXPECT_NE(f["response"].value("id", json()), 42) << f.dump();

  // A dropped connection is redialled.
  Post("/agent/drop", json::object());
  // Each wait consumes the lines it passes, so these waits must follow the order in which the loop
  // prints.
  auto closed = agent->WaitStatus("disconnected");
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["msg"], "Proxy Connection Closed");
  ASSERT_TRUE(agent->WaitStatus("connecting"));
  ASSERT_TRUE(agent->WaitStatus("connected"));
  // The first connection and one redial.
  ASSERT_TRUE(Eventually([&] { return Connections() == before + 2; }));

  // A request that is not one ends the connection too; the next one still serves.
  ASSERT_TRUE(Eventually([&] { return Get("/agent/status")["connected"] == true; }));
  // A negative id is not accepted: the agent logs a read error, its connection ends, and the loop
  // dials again.
  Post("/agent/raw", {{"text", R"({"id":-1,"cmd":"capture_image"})"}});
  ASSERT_TRUE(agent->WaitStatus("disconnected"));
  bool readError = false;
  for (const auto& l : agent->seen) {
    // The read error is written without "status", which tells it apart from the loop's own error
    // line.
    if (!l.contains("status") && l["level"] == "error" &&
        l["msg"].get<std::string>().starts_with("Error reading from ws: "))
      readError = true;
  }
  EXPECT_TRUE(readError);
  ASSERT_TRUE(agent->WaitStatus("connected"));
  ASSERT_TRUE(Eventually([&] { return Get("/agent/status")["connected"] == true; }));
  // Only an answer shows that the new connection serves requests and not merely that it was
  // opened.
  Post("/agent/send", {{"cmd", "noop"}, {"id", 45}});
  ASSERT_TRUE(ResponseWithId(45));

  // Every loop line carries "status"; none of them is lost among plain text.
  for (const auto& l : agent->seen) {
    if (l["msg"].get<std::string>().starts_with("Error reading")) continue;
    EXPECT_TRUE(l.contains("status")) << l.dump();
  }

  // Read while the connection is still open, so an increase of one can be put down to the
  // shutdown.
  const int closedBefore = Get("/agent/status")["closed"].get<int>();
  agent->Signal(SIGTERM);
  // Zero, not 143: the signal is caught, RunConnect closes the client and returns normally.
  EXPECT_EQ(agent->Wait(), 0);
  EXPECT_TRUE(Eventually([&] { return Get("/agent/status")["closed"].get<int>() == closedBefore + 1; }));
  EXPECT_EQ(Get("/agent/status")["connected"], false);
}

TEST_F(AgentProgramTest, FatalLoginFailuresEndWithStatusOne) {
  struct Case {
    std::string mode;
    bool answer;  // false: standard input ends at the prompt
    std::string stderr_has;
  } cases[] = {
      {"unreachable", true, "Server connection failed"},
      {"b_zero", true, "invalid server-supplied 'B', must be 1..N-1"},
      {"normal", false, "Login failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Set before the agent starts, since the mode decides how its login goes. SetUp returns to
    // "normal" for the next test.
    Post("/mode", {{"mode", c.mode}});
    auto agent = Start();
    ASSERT_TRUE(agent->WaitStatus("waiting_input"));
    if (c.answer) {
      agent->WriteLine(kPassword);
    } else {
      // The end of standard input makes the prompt itself fail, so no exchange with the cloud
      // takes place.
      agent->CloseStdin();
    }
    EXPECT_EQ(agent->Wait(), 1);
    std::string err = agent->Stderr();
    EXPECT_NE(err.find(c.stderr_has), std::string::npos) << err;
    // The fatal line is the standard logger's: local date and time first.
    auto at = err.find(c.stderr_has);
    ASSERT_NE(at, std::string::npos);
    // Finds the start of the line that holds the message; with no line break before it, that is
    // the start of the text.
    auto lineStart = err.rfind('\n', at);
    std::string line = err.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
    // The date and time take 20 characters with the space after them. Counting from 0, the slashes
    // are at 4 and 7 and the first colon at 13, which together give "//:".
    EXPECT_EQ(line.size() > 20 ? line.substr(4, 1) + line.substr(7, 1) + line.substr(13, 1) : "", "//:")
        << line;
  }
}

TEST_F(AgentProgramTest, RefusalsAskAgainAndSigtermAtThePromptEndsAtOnce) {
  Post("/mode", {{"mode", "challenge_not_ok"}});
  auto agent = Start();
  // Two refusals stay within the first three, for which RetryPause is zero, so the prompts follow
  // without delay.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(agent->WaitStatus("waiting_input"));
    agent->WriteLine(kPassword);
  }
  // The third prompt appears after both refusals have been printed, so the count below is final.
  ASSERT_TRUE(agent->WaitStatus("waiting_input"));
  EXPECT_EQ(std::count(agent->plain.begin(), agent->plain.end(), "Error: challenge_refused"), 2)
      << testing::PrintToString(agent->plain);
  agent->Signal(SIGTERM);
  // RunConnect catches termination signals only after the login, so at the prompt the default
  // action ends the process.
  EXPECT_EQ(agent->Wait(), 128 + SIGTERM);
}

TEST_F(AgentProgramTest, RefusedHandshakeIsAFailedDialAndSigtermStillEndsWithZero) {
  // Must be set before the agent starts, or its first dial could succeed.
  Post("/agent/refuse", {{"refuse", true}});
  const int refused = Get("/agent/status")["refused"].get<int>();
  auto agent = Start();
  ASSERT_TRUE(agent->WaitStatus("waiting_input"));
  agent->WriteLine(kPassword);
  auto failed = agent->WaitStatus("failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["level"], "error");
  EXPECT_EQ((*failed)["msg"], "Failed connecting, retrying in 30 seconds...");
  EXPECT_GT(Get("/agent/status")["refused"].get<int>(), refused);
  // The loop is now in its 30-second pause, but it runs on a detached thread. The main thread
  // waits for the signal alone, so the agent ends without sitting out the pause.
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(), 0);
}

}  // namespace

// Registered before RUN_ALL_TESTS, the display exists by the time the agents start, and they
// inherit the environment of this process.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kv::platform::testing::XvfbEnvironment);
  return RUN_ALL_TESTS();
}

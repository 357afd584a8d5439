// The command loop against a small WebSocket cloud of the test's own, plain and TLS, direct and through an
// HTTP CONNECT proxy.
#include "websocket/client.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lib/codec/codec.h"
#include "logging/console_logger.h"
#include "logging/filelog/filelog.h"
#include "logging/logging.h"
#include "robot/messages.h"  // compiles on its own
#include "robot/robot_service.h"
#include "runtime/events.h"
#include "runtime/log.h"
#include "runtime/props.h"
#include "websocket/loop.h"
#include "websocket/testing/test_ca.h"
#include "websocket/testing/test_cloud.h"

namespace kv::websocket {
namespace {

using namespace std::chrono_literals;
using testing::Session;
using testing::TestCloud;
using testing::TestProxy;

class FakeFlow : public robot::RobotService {
 public:
  Result<void> RunFlow(const runtime::Context&, const nlohmann::json& message) override {
    std::unique_lock lock(mu);
    runs.push_back(message);
    cv.notify_all();
    if (throw_on_run) throw std::runtime_error("flow service broke");
    // A set-up that only a stop ends, as a plug-in install from a stalled server.
    if (hold) {
      int before = stops;
      cv.wait_for(lock, 10s, [&] { return stops != before; });
      return Fail("plugin");
    }
    if (answer) return Fail(*answer);
    return {};
  }
  Result<void> StopFlow(const runtime::Context&) override {
    std::lock_guard lock(mu);
    ++stops;
    cv.notify_all();
    if (throw_on_stop) throw std::runtime_error("ignored");
    return {};
  }
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> answer;
  bool hold = false;
  bool throw_on_run = false;
  bool throw_on_stop = false;
  std::vector<nlohmann::json> runs;
  int stops = 0;
};

// The commands reach the command service as they are; what it throws never escapes the client.
TEST(DoCmdTest, HandsCommandsToTheCommandServiceAndContainsItsExceptions) {
  FakeFlow flow;
  WSClient client(nullptr, flow);  // DoCmd does not touch the connection
  auto run = [&](const nlohmann::json& message) {
    Request req;
    req.ID = 4;
    req.Cmd = "run";
    req.Message = message;
    return client.DoCmd(req);
  };

  flow.answer = "busy";
  auto r = run({{"flowID", "f1"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ID, 4u);
  EXPECT_EQ(r->Code, -1);
  EXPECT_EQ(r->Error, "busy");
  flow.answer.reset();
  r = run({{"flowID", "f2"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Code, 0);
  EXPECT_EQ(r->Error, "");
  ASSERT_EQ(flow.runs.size(), 2u);
  EXPECT_EQ(flow.runs[1], (nlohmann::json{{"flowID", "f2"}}));

  flow.throw_on_run = true;
  r = run(nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Code, -1);
  EXPECT_EQ(r->Error, "flow service broke");

  flow.throw_on_stop = true;
  Request stop;
  stop.ID = 5;
  stop.Cmd = "stop";
  r = client.DoCmd(stop);  // the command service's exception does not escape
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Code, 0);
  EXPECT_EQ(flow.stops, 1);
}

std::string Frame(const std::string& json) { return json + "\n"; }

class LoopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* tmp = std::getenv("TMPDIR");
    logging::InitFileLogger(std::string(tmp && *tmp ? tmp : "/tmp"));
    logging::filelog::MarkParsed();
  }

  void SetUp() override {
    ResetForTesting();
    runtime::SetProps(runtime::Properties{});
    logging::ConsoleOptions o;
    o.write = [this](std::string_view line) -> Result<void> {
      std::lock_guard lock(mu_);
      lines_.push_back(nlohmann::json::parse(line));
      cv_.notify_all();
      return {};
    };
    logging::ConsoleLog().Reset(o);
    runtime::SetPlainSink([this](std::string_view text) {
      std::lock_guard lock(mu_);
      plain_ += text;
    });
    SetWaitHook([this](std::chrono::milliseconds d) {
      {
        std::lock_guard lock(mu_);
        waits_.push_back(d);
      }
      std::this_thread::sleep_for(5ms);
    });
  }

  void TearDown() override {
    Stop();
    if (loop_.joinable()) loop_.join();
    SetWaitHook(nullptr);
    runtime::SetPlainSink(nullptr);
    logging::ConsoleLog().Reset({});
    runtime::SetEventPusher(nullptr);
    unsetenv("SSL_CERT_FILE");
  }

  void StartLoop(const std::string& url) {
    SetProxyURLSource([url] { return url; });
    loop_ = std::thread([this] { RunLoop("acme", "robot-info", "tok3n", sc_, *flow_); });
  }

  // Waits for a console line with this message (and status, when given); false after the time-out.
  bool WaitForLine(const std::string& msg, const std::string& status = "",
                   std::chrono::milliseconds t = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, t, [&] { return FindLocked(msg, status) != nullptr; });
  }
  const nlohmann::json* FindLocked(const std::string& msg, const std::string& status) {
    for (const auto& l : lines_)
      if (l.value("msg", "") == msg && (status.empty() || l.value("status", "") == status)) return &l;
    return nullptr;
  }
  nlohmann::json Line(const std::string& msg) {
    std::lock_guard lock(mu_);
    auto* l = FindLocked(msg, "");
    return l ? *l : nlohmann::json();
  }
  std::vector<std::chrono::milliseconds> Waits() {
    std::lock_guard lock(mu_);
    return waits_;
  }
  std::vector<std::string> Messages() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) out.push_back(l.value("msg", ""));
    return out;
  }
  // Blocks until count console lines with this message have been written.
  void AwaitCount(const std::string& msg, int count) {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, 10s,
                             [&] {
                               return std::count_if(lines_.begin(), lines_.end(),
                                                    [&](const nlohmann::json& l) {
                                                      return l.value("msg", "") == msg;
                                                    }) >= count;
                             }))
        << msg << " x" << count;
  }
  // Blocks until the loop has noticed the end of the count-th connection and its client has stopped.
  void AwaitClosed(int count = 1) { AwaitCount("Connection Closed", count); }

  std::shared_ptr<FakeFlow> flow_ = std::make_shared<FakeFlow>();
  SignalQueue sc_;
  std::thread loop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> lines_;
  std::string plain_;
  std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(LoopTest, AnswersCommandsOnThePlainConnection) {
  TestCloud cloud;
  StartLoop(cloud.Url());
  auto s = cloud.Accept();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->target, "/robot");
  EXPECT_EQ(s->authorization, "Basic " + lib::codec::Base64Encode("robot-info:tok3n"));
  ASSERT_TRUE(WaitForLine("Connected to acme", "connected"));
  EXPECT_EQ(Line("Connecting to acme").value("status", ""), "connecting");
  EXPECT_EQ(Line("Connecting to acme").value("level", ""), "info");

  struct Case {
    std::string send;
    bool binary;
    std::string want;
  } cases[] = {
      {R"({"id": 7, "cmd": "ping"})", false, R"({"id":7,"code":0,"error":"","message":null})"},
      {R"({"id": 1, "cmd": "whatever", "extra": true} and then some)", true,
       R"({"id":1,"code":0,"error":"","message":null})"},
      {R"({"id": 2, "cmd": "stop"})", false, R"({"id":2,"code":0,"error":"","message":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.send);
    ASSERT_TRUE(s->Send(c.send, c.binary));
    EXPECT_EQ(s->Read(), Frame(c.want));
  }
  EXPECT_EQ(flow_->stops, 1);

  // Commands without a name get no answer: the next answer is the next named command's.
  ASSERT_TRUE(s->Send(R"({"id": 3, "cmd": ""})"));
  ASSERT_TRUE(s->Send(R"({"id": 4})"));
  ASSERT_TRUE(s->Send(R"({"id": 5, "cmd": "ping"})"));
  EXPECT_EQ(s->Read(), Frame(R"({"id":5,"code":0,"error":"","message":null})"));

  flow_->answer = "busy";
  ASSERT_TRUE(s->Send(R"({"id": 8, "cmd": "run", "message": {"flowID": "f1", "robotID": "r1"}})"));
  EXPECT_EQ(s->Read(), Frame(R"({"id":8,"code":-1,"error":"busy","message":null})"));
  flow_->answer.reset();
  ASSERT_TRUE(s->Send(R"({"id": 9, "cmd": "run", "message": {"flowID": "f2"}})"));
  EXPECT_EQ(s->Read(), Frame(R"({"id":9,"code":0,"error":"","message":null})"));
  ASSERT_EQ(flow_->runs.size(), 2u);
  EXPECT_EQ(flow_->runs[0], (nlohmann::json{{"flowID", "f1"}, {"robotID", "r1"}}));
  EXPECT_EQ(flow_->runs[1], (nlohmann::json{{"flowID", "f2"}}));

  // The engine's events go through the connected client.
  ASSERT_TRUE(runtime::Log("info", "hello <cloud>"));
  auto pushed = s->Read();
  ASSERT_TRUE(pushed);
  auto frame = nlohmann::json::parse(*pushed);
  auto event =
      nlohmann::json::parse(lib::codec::Base64Decode(frame.at("message").get<std::string>()).value());
  EXPECT_EQ(event.at("type"), "log");
  EXPECT_EQ(event.at("text"), "hello <cloud>");
  EXPECT_EQ(pushed->back(), '\n');

  s->Drop();
  AwaitClosed();
}

TEST_F(LoopTest, ARunBeingSetUpDoesNotHoldUpOtherCommands) {
  TestCloud cloud;
  StartLoop(cloud.Url());
  auto s = cloud.Accept();
  ASSERT_TRUE(s);
  ASSERT_TRUE(WaitForLine("Connected to acme", "connected"));
  {
    std::lock_guard lock(flow_->mu);
    flow_->hold = true;
  }
  ASSERT_TRUE(s->Send(R"({"id": 20, "cmd": "run", "message": {"flowID": "f1"}})"));
  ASSERT_TRUE(s->Send(R"({"id": 21, "cmd": "ping"})"));
  EXPECT_EQ(s->Read(), Frame(R"({"id":21,"code":0,"error":"","message":null})"));
  ASSERT_TRUE(s->Send(R"({"id": 22, "cmd": "run", "message": {"flowID": "f2"}})"));
  EXPECT_EQ(s->Read(), Frame(R"({"id":22,"code":-1,"error":"busy","message":null})"));
  {
    // "busy" comes as soon as the run is taken; its set-up begins on a thread of its own.
    std::unique_lock lock(flow_->mu);
    ASSERT_TRUE(flow_->cv.wait_for(lock, 10s, [&] { return !flow_->runs.empty(); }));
  }
  // The stop is answered at once and ends the set-up, whose answer follows.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(s->Send(R"({"id": 23, "cmd": "stop"})"));
  std::vector<std::optional<std::string>> answers = {s->Read(), s->Read()};
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers[0], Frame(R"({"id":20,"code":-1,"error":"plugin","message":null})"));
  EXPECT_EQ(answers[1], Frame(R"({"id":23,"code":0,"error":"","message":null})"));
  {
    std::lock_guard lock(flow_->mu);
    EXPECT_EQ(flow_->runs.size(), 1u) << "the busy run never reached the flow service";
    flow_->hold = false;
  }
  // The next run is carried out as usual.
  ASSERT_TRUE(s->Send(R"({"id": 24, "cmd": "run", "message": {"flowID": "f3"}})"));
  EXPECT_EQ(s->Read(), Frame(R"({"id":24,"code":0,"error":"","message":null})"));
  s->Drop();
  AwaitClosed();
}

TEST_F(LoopTest, DisconnectEndsTheLoopAndSignalsTheInterrupt) {
  TestCloud cloud;
  StartLoop(cloud.Url());
  auto s = cloud.Accept();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->Send(R"({"id": 11, "cmd": "disconnect", "message": "Robot <removed> by admin"})"));
  EXPECT_TRUE(s->ExpectClosed());  // no answer, only the writer's close frame
  EXPECT_TRUE(s->close_frame);
  ASSERT_EQ(sc_.WaitFor(10s), std::optional<int>(InterruptSignal()));
  loop_.join();

  auto msgs = Messages();
  auto at = [&](const std::string& m) { return std::find(msgs.begin(), msgs.end(), m) - msgs.begin(); };
  EXPECT_LT(at("Robot <removed> by admin"), at("Connection Closed"));
  EXPECT_LT(at("Connection Closed"), static_cast<long>(msgs.size()));
  auto note = Line("Robot <removed> by admin");
  EXPECT_EQ(note.value("level", ""), "error");
  EXPECT_FALSE(note.contains("status"));
  EXPECT_EQ(Line("Connection Closed").value("status", ""), "disconnected");
  EXPECT_EQ(Waits(), (std::vector<std::chrono::milliseconds>{1s}));
}

TEST_F(LoopTest, DisconnectWithoutATextStillEndsTheLoop) {
  TestCloud cloud;
  StartLoop(cloud.Url());
  auto s = cloud.Accept();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->Send(R"({"id": 12, "cmd": "disconnect", "message": {"why": 1}})"));
  EXPECT_TRUE(s->ExpectClosed());
  ASSERT_EQ(sc_.WaitFor(10s), std::optional<int>(InterruptSignal()));
  EXPECT_EQ(Line(R"({"why":1})").value("level", ""), "error");
}

TEST_F(LoopTest, UnreadableFramesEndTheReadLoopAndTheLoopRedials) {
  TestCloud cloud;
  StartLoop(cloud.Url());
  struct Case {
    std::string frame;
    std::string error;  // start of the console line
  } cases[] = {
      {R"({"id": "7", "cmd": "ping"})", "Error reading from ws: json: cannot unmarshal string into"},
      {R"(["run"])", "Error reading from ws: json: cannot unmarshal array into"},
      {"not json", "Error reading from ws: "},
      {std::string((16u << 20) + 1, ' '), "Error reading from ws: "},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame.substr(0, 40));
    auto s = cloud.Accept();
    ASSERT_TRUE(s);
    s->Send(c.frame);  // may fail for the oversized frame once the client has given up
    EXPECT_TRUE(s->ExpectClosed());
    AwaitClosed(++n);
    std::string last;
    for (const auto& m : Messages())
      if (m.rfind("Error reading from ws: ", 0) == 0) last = m;
    EXPECT_EQ(last.rfind(c.error, 0), 0u) << last;
  }
  // Each end was followed by one wait unit and a fresh, working connection.
  auto s = cloud.Accept();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->Send(R"({"id": 7, "cmd": "ping"})"));
  EXPECT_EQ(s->Read(), Frame(R"({"id":7,"code":0,"error":"","message":null})"));
  EXPECT_EQ(Waits(), std::vector<std::chrono::milliseconds>(std::size(cases), 1s));
  s->Drop();
  AwaitClosed(n + 1);
}

TEST_F(LoopTest, DroppedConnectionIsRedialledAndPushesInBetweenAreDropped) {
  TestCloud cloud;
  StartLoop(cloud.Url());
  auto first = cloud.Accept();
  ASSERT_TRUE(first);
  ASSERT_TRUE(WaitForLine("Connected to acme"));
  auto old_client = CurrentClient();
  ASSERT_TRUE(old_client);

  first->Drop();
  AwaitClosed();
  EXPECT_TRUE(WaitForLine("Error reading from ws: EOF"));
  // No writer runs for the old connection: the push returns at once and the event is lost.
  auto dropped = std::async(std::launch::async, [&] { old_client->Push(R"({"type":"log","text":"lost"})"); });
  EXPECT_EQ(dropped.wait_for(2s), std::future_status::ready);

  auto second = cloud.Accept();
  ASSERT_TRUE(second);
  EXPECT_EQ(Waits(), (std::vector<std::chrono::milliseconds>{1s}));
  AwaitCount("Connected to acme", 2);
  auto client = CurrentClient();
  ASSERT_NE(client, old_client);
  client->Push(R"({"type":"log","text":"kept"})");
  EXPECT_EQ(second->Read(), EncodePush(R"({"type":"log","text":"kept"})"));
  second->Drop();
  AwaitClosed(2);
}

TEST_F(LoopTest, PushesArePacedAndTheirPayloadCut) {
  TestCloud cloud;
  StartLoop(cloud.Url());
  auto s = cloud.Accept();
  ASSERT_TRUE(s);
  ASSERT_TRUE(WaitForLine("Connected to acme"));
  auto client = CurrentClient();

  std::string big = nlohmann::json{{"a", std::string(5000, 'x')}}.dump();
  std::string event = nlohmann::json{{"type", "debug"}, {"payload", big}}.dump();
  auto start = std::chrono::steady_clock::now();
  client->Push(event);
  client->Push(R"({"n":2})");
  client->Push(R"({"n":3})");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);  // the second and third waited 40 ms each

  auto first = s->Read();
  ASSERT_TRUE(first);
  auto message =
      lib::codec::Base64Decode(nlohmann::json::parse(*first).at("message").get<std::string>()).value();
  auto payload = nlohmann::json::parse(nlohmann::json::parse(message).at("payload").get<std::string>());
  EXPECT_EQ(payload.at("a"), std::string(63, 'x') + "...+4.9 kB more");
  EXPECT_EQ(s->Read(), EncodePush(R"({"n":2})"));
  EXPECT_EQ(s->Read(), EncodePush(R"({"n":3})"));
  s->Drop();
  AwaitClosed();
}

TEST_F(LoopTest, RefusedHandshakeIsRetriedAfterThirtyUnits) {
  TestCloud cloud;
  StartLoop(cloud.Url());
  ASSERT_TRUE(cloud.Refuse());
  ASSERT_TRUE(WaitForLine("Failed connecting, retrying in 30 seconds...", "failed"));
  EXPECT_EQ(Line("Failed connecting, retrying in 30 seconds...").value("level", ""), "error");
  auto s = cloud.Accept();
  ASSERT_TRUE(s);
  EXPECT_EQ(Waits(), (std::vector<std::chrono::milliseconds>{30s}));
  ASSERT_TRUE(WaitForLine("Connected to acme"));
  s->Drop();
  AwaitClosed();
}

TEST_F(LoopTest, StopSendsACloseFrameAndEndsTheLoopWithoutSignal) {
  TestCloud cloud;
  StartLoop(cloud.Url());
  auto s = cloud.Accept();
  ASSERT_TRUE(s);
  ASSERT_TRUE(WaitForLine("Connected to acme"));
  auto stopper = std::async(std::launch::async, [] { Stop(); });
  EXPECT_TRUE(s->ExpectClosed());
  EXPECT_TRUE(s->close_frame);
  stopper.get();
  loop_.join();
  EXPECT_EQ(sc_.WaitFor(10ms), std::nullopt);
}

// Keeps the calling thread, and the threads it starts meanwhile, on its first CPU.
class OneCpu {
 public:
  OneCpu() {
    if (pthread_getaffinity_np(pthread_self(), sizeof all_, &all_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &all_)) {
        CPU_SET(c, &one);
        break;
      }
    }
    pinned_ = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
  }
  ~OneCpu() {
    if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof all_, &all_);
  }
  OneCpu(const OneCpu&) = delete;
  OneCpu& operator=(const OneCpu&) = delete;

 private:
  cpu_set_t all_{};
  bool pinned_ = false;
};

// A flow stopped at the robot's end pushes its last event and the loop is stopped right after: the event
// must reach the cloud before the close frame. The writer may not have written the event yet when the stop
// comes, so this is tried a number of times, on one CPU (as on a small, busy machine), where the threads
// take turns and the writer is often not back from taking the event when the stop comes.
TEST_F(LoopTest, AnEventPushedJustBeforeStopReachesTheCloudBeforeTheCloseFrame) {
  OneCpu pinned;  // threads started from now on inherit it
  const std::string last = R"({"type":"event","payload":"stop2"})";
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    ResetForTesting();
    TestCloud cloud;
    StartLoop(cloud.Url());
    auto s = cloud.Accept();
    ASSERT_TRUE(s);
    AwaitCount("Connected to acme", round + 1);
    auto client = CurrentClient();
    ASSERT_TRUE(client);
    client->Push(last);
    auto stopper = std::async(std::launch::async, [] { Stop(); });
    EXPECT_EQ(s->Read(), EncodePush(last));
    EXPECT_TRUE(s->ExpectClosed());
    stopper.get();
    loop_.join();
  }
}

TEST_F(LoopTest, StopAbandonsADialInProgress) {
  TestCloud cloud;  // accepts TCP connections in its backlog but never answers the upgrade
  StartLoop(cloud.Url());
  ASSERT_TRUE(WaitForLine("Connecting to acme"));
  std::this_thread::sleep_for(50ms);
  auto start = std::chrono::steady_clock::now();
  Stop();
  loop_.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(LoopTest, VerifiesTheCloudsCertificate) {
  auto ca = testing::MakeTestCa();
  ASSERT_FALSE(ca.ca_pem.empty());
  struct Case {
    std::string name;
    std::string cert, key;
    bool trust_test_ca;
    bool connects;
  } cases[] = {
      {"trusted", ca.good_cert, ca.good_key, true, true},
      {"wrong host name", ca.wrong_cert, ca.wrong_key, true, false},
      {"unknown authority", ca.good_cert, ca.good_key, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTesting();
    {
      std::lock_guard lock(mu_);
      lines_.clear();
    }
    if (c.trust_test_ca)
      setenv("SSL_CERT_FILE", ca.ca_pem.c_str(), 1);
    else
      unsetenv("SSL_CERT_FILE");
    TestCloud cloud(c.cert, c.key);
    ASSERT_EQ(cloud.Url().rfind("wss://127.0.0.1:", 0), 0u);
    StartLoop(cloud.Url());
    auto s = cloud.Accept();
    if (c.connects) {
      ASSERT_TRUE(s);
      ASSERT_TRUE(s->Send(R"({"id": 7, "cmd": "ping"})"));
      EXPECT_EQ(s->Read(), Frame(R"({"id":7,"code":0,"error":"","message":null})"));
    } else {
      EXPECT_FALSE(s);
      EXPECT_TRUE(WaitForLine("Failed connecting, retrying in 30 seconds...", "failed"));
    }
    if (s) s->Drop();
    Stop();
    loop_.join();
  }
}

TEST_F(LoopTest, TunnelsThroughTheConfiguredProxy) {
  auto ca = testing::MakeTestCa();
  ASSERT_FALSE(ca.ca_pem.empty());
  setenv("SSL_CERT_FILE", ca.ca_pem.c_str(), 1);
  TestProxy proxy;
  struct Case {
    bool tls;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tls);
    ResetForTesting();
    auto props = runtime::Properties::Parse(
        "kelvardine.proxy=http://us%40er:pa%3Ass@127.0.0.1:" + std::to_string(proxy.port()) + "\n");
    ASSERT_TRUE(props);
    runtime::SetProps(*props);
    std::unique_ptr<TestCloud> cloud =
        c.tls ? std::make_unique<TestCloud>(ca.good_cert, ca.good_key) : std::make_unique<TestCloud>();
    StartLoop(cloud->Url());
    auto s = cloud->Accept();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->authorization, "Basic " + lib::codec::Base64Encode("robot-info:tok3n"));
    ASSERT_TRUE(s->Send(R"({"id": 7, "cmd": "ping"})"));
    EXPECT_EQ(s->Read(), Frame(R"({"id":7,"code":0,"error":"","message":null})"));
    auto heads = proxy.Heads();
    ASSERT_FALSE(heads.empty());
    std::string authority = "127.0.0.1:" + std::to_string(cloud->port());
    EXPECT_EQ(heads.back().substr(0, heads.back().find("\r\n")), "CONNECT " + authority + " HTTP/1.1");
    EXPECT_NE(heads.back().find("\r\nProxy-Authorization: Basic " + lib::codec::Base64Encode("us@er:pa:ss") +
                                "\r\n"),
              std::string::npos)
        << heads.back();
    s->Drop();
    Stop();
    loop_.join();
  }
}

TEST_F(LoopTest, AProxyThatIsNotAUrlIsPrintedAndTheDialGoesDirect) {
  auto props = runtime::Properties::Parse("kelvardine.proxy=::nonsense\n");
  ASSERT_TRUE(props);
  runtime::SetProps(*props);
  TestCloud cloud;
  StartLoop(cloud.Url());
  auto s = cloud.Accept();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->Send(R"({"id": 7, "cmd": "ping"})"));
  EXPECT_EQ(s->Read(), Frame(R"({"id":7,"code":0,"error":"","message":null})"));
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(plain_, "parse \"::nonsense\": missing protocol scheme\n");
  }
  s->Drop();
  AwaitClosed();
}

}  // namespace
}  // namespace kv::websocket

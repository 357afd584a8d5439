// Test node types and harness pieces.
#include "runtime/testing/test_nodes.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "messaging/server.h"
#include "runtime/handler.h"

namespace kv::runtime::testing {
namespace {

// Supplies node types with fixed outcomes, and the recorders through which tests see what the
// engine did with them. RegisterTestNodes makes the types available under their "test-" names, and
// TestCodes gives them error codes of one pattern. The recorders work alike: a push or callback
// appends under a mutex and notifies, and the waiting calls check the whole record, so what
// arrived before the call counts too. BusEnvironment connects the process to one broker shared by
// all environments and uses a probe message to check which road the connection took.
struct Plain {
  CommonProperties Common;
};
KV_JSON_RECORD(Plain, KV_EMBED(Common))

struct ListConfig {
  CommonProperties Common;
  // A null in the configuration becomes an empty optional here, which keeps it distinct from an
  // empty text.
  std::vector<std::optional<std::string>> Outputs;
};
KV_JSON_RECORD(ListConfig, KV_EMBED(Common), KV_FIELD(Outputs))

struct ThrowConfig {
  CommonProperties Common;
  std::string Kind;
};
KV_JSON_RECORD(ThrowConfig, KV_EMBED(Common), KV_FIELD(Kind))

struct MarkConfig {
  CommonProperties Common;
  std::string Mark;
};
KV_JSON_RECORD(MarkConfig, KV_EMBED(Common), KV_FIELD(Mark))

// The codes of test type `name`: "Test.<name>.ErrOnCreate", "Test.<name>.OnMessage" for a message that does
// not decode, "Test.<name>.ErrEncode" for an output that cannot be encoded.
NodeCodes TestCodes(std::string_view name) {
  std::string p = "Test." + std::string(name);
  return {.create = p + ".ErrOnCreate",
          .pipeline = {.parse_code = p + ".OnMessage", .encode_code = p + ".ErrEncode"}};
}

class EchoNode : public Node {
 public:
  using Record = Plain;
  explicit EchoNode(Plain) {}
  static NodeCodes Codes() { return TestCodes("Echo"); }
  Outcome<> OnClose(const Context&) override { return {}; }
  Outcome<Output> OnMessage(const Context&, std::string_view) override { return Output::None(); }
};

// Built on Worker rather than Node, so that the failure passes through the worker's own error
// handling, ContinueOnError included.
class FailNode : public Worker<FailNode, Plain> {
 public:
  using Worker::Worker;
  static NodeCodes Codes() { return TestCodes("Fail"); }
  Outcome<Reply> Work(const Context&, std::string_view, nlohmann::json&) override {
    return Failed("Test.Fail.ErrBoom", "boom");
  }
};

// The kind selects where and how the node fails. OnMessage throws std::runtime_error for any kind
// other than "fault" and "other", so a "close" node throws from both methods.
class ThrowNode : public Node {
 public:
  using Record = ThrowConfig;
  explicit ThrowNode(ThrowConfig c) : kind_(std::move(c.Kind)) {}
  static NodeCodes Codes() { return TestCodes("Throw"); }
  Outcome<> OnClose(const Context&) override {
    if (kind_ == "close") throw std::runtime_error("close kaboom");
    return {};
  }
  Outcome<Output> OnMessage(const Context&, std::string_view) override {
    if (kind_ == "fault") return Faulted("kaboom");
    // An int does not derive from std::exception, so a handler for that class does not catch it;
    // this tests the catch-all path.
    if (kind_ == "other") throw 42;
    throw std::runtime_error("kaboom");
  }

 private:
  std::string kind_;
};

class ListNode : public Node {
 public:
  using Record = ListConfig;
  explicit ListNode(ListConfig c) : outputs_(std::move(c.Outputs)) {}
  static NodeCodes Codes() { return TestCodes("List"); }
  Outcome<> OnClose(const Context&) override { return {}; }
  Outcome<Output> OnMessage(const Context&, std::string_view) override { return Output::Many(outputs_); }

 private:
  Output::List outputs_;
};

class SlowNode : public Worker<SlowNode, Plain> {
 public:
  using Worker::Worker;
  static NodeCodes Codes() { return TestCodes("Slow"); }
  // Only marks the message. The slowness comes from the delays in the configuration, which the
  // worker base waits out around this call.
  Outcome<Reply> Work(const Context&, std::string_view, nlohmann::json& msg) override {
    msg["slow"] = true;
    return Reply::Encode();
  }
};

class MarkNode : public Worker<MarkNode, MarkConfig> {
 public:
  using Worker::Worker;
  static NodeCodes Codes() { return TestCodes("Mark"); }
  Outcome<Reply> Work(const Context&, std::string_view, nlohmann::json& msg) override {
    // The configuration supplies the member's name: with Mark "x", {"a":1} becomes
    // {"a":1,"x":true}. A member of that name already present is overwritten.
    msg[config_.Mark] = true;
    return Reply::Encode();
  }
};

// Counts for the whole process and is never reset, so a test should compare against the number it
// read beforehand.
std::atomic<int> g_close_fail_calls{0};

class CloseFailNode : public Node {
 public:
  using Record = Plain;
  explicit CloseFailNode(Plain) {}
  static NodeCodes Codes() { return TestCodes("Close"); }
  Outcome<> OnClose(const Context&) override {
    ++g_close_fail_calls;
    return Failed("Test.Close.Err", "close broke");
  }
  Outcome<Output> OnMessage(const Context&, std::string_view) override { return Output::None(); }
};

}  // namespace

int CloseFailCalls() { return g_close_fail_calls.load(); }

void RegisterTestNodes() {
  RegisterNode("test-echo", MakeFactory<EchoNode>());
  RegisterNode("test-fail", MakeFactory<FailNode>());
  RegisterNode("test-throw", MakeFactory<ThrowNode>());
  RegisterNode("test-list", MakeFactory<ListNode>());
  RegisterNode("test-slow", MakeFactory<SlowNode>());
  RegisterNode("test-mark", MakeFactory<MarkNode>());
  RegisterNode("test-closefail", MakeFactory<CloseFailNode>());
}

void RecordingPusher::Push(std::string data) {
  std::lock_guard lock(mu_);
  // Parses strictly: text that is not JSON throws out of Push and is not recorded.
  events_.push_back(nlohmann::json::parse(data));
  cv_.notify_all();
}

std::vector<nlohmann::json> RecordingPusher::Events() {
  std::lock_guard lock(mu_);
  return events_;
}

bool RecordingPusher::WaitFor(const std::function<bool(const nlohmann::json&)>& pred,
                              std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // pred runs with mu_ held, so it must not call this recorder's own methods, which lock the same
  // mutex.
  return cv_.wait_for(lock, d, [&] {
    for (const auto& e : events_)
      if (pred(e)) return true;
    return false;
  });
}

// Counts since the last Clear, not since the call: with two events for the node already recorded,
// n = 3 waits for one more.
bool RecordingPusher::WaitCount(const std::string& nodeid, std::size_t n, std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] {
    std::size_t k = 0;
    for (const auto& e : events_)
      if (e.value("nodeid", "") == nodeid) ++k;
    return k >= n;
  });
}

std::vector<std::string> RecordingPusher::Summary(const std::string& nodeid) {
  std::vector<std::string> out;
  // Works on the copy that Events returns, so pushes are not held up while the summary is built.
  for (const auto& e : Events()) {
    // An event without "nodeid" is read as having an empty one, so it is left out whenever a node
    // id is asked for.
    if (!nodeid.empty() && e.value("nodeid", "") != nodeid) continue;
    std::string type = e.value("type", "");
    // {"type":"event","payload":"start"} gives "event:start", while {"type":"log"} gives just
    // "log".
    if (type == "event") {
      out.push_back("event:" + e.value("payload", ""));
    } else {
      out.push_back(type);
    }
  }
  return out;
}

void RecordingPusher::Clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

LogCapture::LogCapture() {
  // Both sinks hold a pointer to this object, so the destructor has to take them out before the
  // members go.
  SetLogSink([this](const LogLine& l) {
    std::lock_guard lock(mu_);
    lines_.push_back(l);
    cv_.notify_all();
  });
  SetPlainSink([this](std::string_view t) {
    std::lock_guard lock(mu_);
    plain_ += t;
  });
}

// Sets the sinks to null instead of back to what they were, so captures do not nest.
LogCapture::~LogCapture() {
  SetLogSink(nullptr);
  SetPlainSink(nullptr);
}

std::vector<LogLine> LogCapture::Lines() {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> LogCapture::Messages() {
  std::vector<std::string> out;
  for (const auto& l : Lines()) out.push_back(l.msg);
  return out;
}

std::string LogCapture::Plain() {
  std::lock_guard lock(mu_);
  return plain_;
}

bool LogCapture::WaitFor(const std::string& msg, std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // The message must match in full, unlike ChildProcess::WaitForLine, which accepts a part of the
  // line.
  return cv_.wait_for(lock, d, [&] {
    for (const auto& l : lines_)
      if (l.msg == msg) return true;
    return false;
  });
}

Tap::Tap(const std::string& subject) {
  auto sub = messaging::Subscribe(subject, [this](const messaging::Msg& m) {
    std::lock_guard lock(mu_);
    data_.emplace_back(m.data);
    cv_.notify_all();
  });
  // If subscribing failed, sub_ stays null and the tap collects nothing, which shows as WaitFor
  // timing out. As the last member, sub_ is released first, before the list and mutex that its
  // callback uses.
  if (sub) sub_ = std::move(*sub);
}

std::vector<std::string> Tap::Data() {
  std::lock_guard lock(mu_);
  return data_;
}

bool Tap::WaitFor(std::size_t n, std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return data_.size() >= n; });
}

namespace {
// Kept outside the class because only the first environment starts a broker, while port() has to
// answer for the others too.
int g_port = 0;
int g_bus_users = 0;  // environments set up so far; the first one runs the broker
bool g_in_process = false;

// Which road the connection took: only the in-process one hands a subscriber what the publisher gave
// beside the data. Nullopt when the probe message did not come back.
std::optional<bool> AttachedInProcess() {
  struct Probe {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<bool> plain;
  };
  // Shared with the callback, which might still run after this function has given up waiting; a
  // plain local could be gone by then.
  auto probe = std::make_shared<Probe>();
  auto sub = messaging::Subscribe("kv-test-road", [probe](const messaging::Msg& m) {
    std::lock_guard lock(probe->mu);
    probe->plain = m.plain.has_value();
    probe->cv.notify_all();
  });
  if (!sub || !messaging::Send("kv-test-road", "{}", "{}")) return std::nullopt;
  std::unique_lock lock(probe->mu);
  // The result needs no check: after a time-out plain is still empty, which is the nullopt
  // returned below.
  probe->cv.wait_for(lock, std::chrono::seconds(5), [&] { return probe->plain.has_value(); });
  return probe->plain;
}
}  // namespace

void BusEnvironment::SetUp() {
  // With two environments the count goes from 0 to 1 to 2: the first goes on to start the broker,
  // the second returns here and uses the connection already made.
  if (g_bus_users++ > 0) return;
  const char* road = std::getenv("KV_TEST_BUS");
  std::string_view bus = road ? road : "";
  ASSERT_TRUE(bus.empty() || bus == "nats-server" || bus == "in-process")
      << "KV_TEST_BUS is \"" << bus << "\": use \"nats-server\" or \"in-process\"";
  g_in_process = bus == "in-process";
  if (g_in_process) {
    messaging::ServerOptions opts{.Port = 0};
    broker_ = messaging::RunServer(opts);
    // Port 0 was asked for, so the actual number is known only from the running broker.
    g_port = broker_->Port();
    ASSERT_TRUE(messaging::ConnectSelf(messaging::ConnectOptionsFor(opts, *broker_)).has_value());
  } else {
    ASSERT_TRUE(peer_.Start().has_value());
    g_port = peer_.port();
    ASSERT_TRUE(messaging::ConnectSelf(peer_.connect_options()).has_value());
  }
  // A missing probe fails here as well, since nullopt equals neither true nor false.
  ASSERT_EQ(AttachedInProcess(), std::optional<bool>(g_in_process)) << "the bus connection took another road";
}

void BusEnvironment::TearDown() {
  // Environments end in reverse order: the first one, which runs the broker, ends last.
  if (--g_bus_users > 0) return;
  // The connection is closed before the broker it depends on. Only one of the two brokers was
  // started: broker_ is null on the nats-server road, hence the check.
  messaging::CloseConnection();
  if (broker_) broker_->Shutdown();
  broker_.reset();
  peer_.Stop();
}

int BusEnvironment::port() { return g_port; }

}  // namespace kv::runtime::testing

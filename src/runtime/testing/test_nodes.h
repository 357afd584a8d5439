// Test support: node types for exercising the engine (echo, fail, throw, list outputs, slow), a recording
// event pusher, captured console lines and a bus fixture (Debian's nats-server, or the robot's own broker in
// the process). Not part of the robot.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "messaging/conn.h"
#include "messaging/test_peer.h"
#include "runtime/events.h"
#include "runtime/log.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::runtime::testing {

// Registers the test node types:
//   "test-echo"   passes the input on (no output)
//   "test-fail"   fails with Code "Test.Fail.ErrBoom", Message "boom" (a worker: honours ContinueOnError)
//   "test-throw"  throws std::runtime_error("kaboom"); with "Kind" "fault" it returns the fault "kaboom"
//                 (Faulted), with "other" it throws an int, with "close" its OnClose throws
//                 std::runtime_error("close kaboom")
//   "test-list"   returns the list given by its configuration "Outputs": [null | text, ...]
//   "test-slow"   a worker that adds "slow": true (waits DelayBefore / DelayAfter)
//   "test-mark"   a worker that sets the member named by its "Mark" to true and re-encodes the message
//   "test-closefail" whose OnClose fails with "close broke" and counts its calls
void RegisterTestNodes();
// Calls of OnClose of "test-closefail" nodes so far.
int CloseFailCalls();

// Records every pushed event, parsed.
class RecordingPusher : public EventPusher {
 public:
  void Push(std::string data) override;
  std::vector<nlohmann::json> Events();
  // Waits until an event satisfying pred was pushed, at most d.
  bool WaitFor(const std::function<bool(const nlohmann::json&)>& pred,
               std::chrono::milliseconds d = std::chrono::seconds(5));
  // Waits until at least n events for nodeid were pushed.
  bool WaitCount(const std::string& nodeid, std::size_t n,
                 std::chrono::milliseconds d = std::chrono::seconds(5));
  // "<type>:<payload>" (payload only for "event" records; "log" for log records), in push order,
  // limited to one node id when given.
  std::vector<std::string> Summary(const std::string& nodeid = "");
  void Clear();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> events_;
};

// Captures console lines and plain stdout text while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogLine> Lines();
  std::vector<std::string> Messages();  // msg only
  std::string Plain();
  bool WaitFor(const std::string& msg, std::chrono::milliseconds d = std::chrono::seconds(5));

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<LogLine> lines_;
  std::string plain_;
};

// Collects messages on a subject with a plain libnats subscription.
class Tap {
 public:
  explicit Tap(const std::string& subject);
  std::vector<std::string> Data();
  bool WaitFor(std::size_t n, std::chrono::milliseconds d = std::chrono::seconds(5));

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> data_;
  std::shared_ptr<messaging::Subscription> sub_;
};

// Starts a broker on a free loopback port for the whole test binary and connects the robot's connection to
// it. The road is chosen by the environment variable KV_TEST_BUS: unset or "nats-server", Debian's
// nats-server reached over libnats; "in-process", the robot's own broker running in this process with the
// connection attached to it directly, as in the robot (clients outside the process, such as plug-ins,
// still reach it at port()). Any other value fails the set-up. Several test files of one binary may each
// register one: the first set up runs the broker for all.
class BusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  static int port();

 private:
  messaging::testing::NatsServerPeer peer_;
  std::unique_ptr<messaging::Broker> broker_;
};

}  // namespace kv::runtime::testing

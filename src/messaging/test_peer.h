// Test support: Debian's nats-server started on a free loopback port for the duration of a test, and a
// Broker adapter over it for RunServer. Not part of the robot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/conn.h"
#include "messaging/server.h"
#include "platform/result.h"

namespace kv::messaging::testing {

class NatsServerPeer {
 public:
  NatsServerPeer() = default;
  ~NatsServerPeer() { Stop(); }
  NatsServerPeer(const NatsServerPeer&) = delete;
  NatsServerPeer& operator=(const NatsServerPeer&) = delete;

  // Starts /usr/sbin/nats-server on 127.0.0.1 with a random port (port 0 in opts) or opts.Port, and waits
  // until it accepts connections (at most `ready`).
  Result<void> Start(const ServerOptions& opts = {.Port = 0},
                     std::chrono::milliseconds ready = std::chrono::seconds(10));
  void Stop();
  int port() const { return port_; }
  ConnectOptions connect_options() const { return {"127.0.0.1", port_}; }

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string dir_;
};

// Collects delivered messages and lets a test wait for a count.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  void Add(std::string_view s) {
    std::lock_guard lock(mu);
    got.emplace_back(s);
    cv.notify_all();
  }
  bool WaitFor(std::size_t n, std::chrono::milliseconds d = std::chrono::seconds(5)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, d, [&] { return got.size() >= n; });
  }
};

// A handler that holds its first message until released, so that what follows queues up behind it.
class HeldHandler {
 public:
  void operator()(const Msg&) {
    std::unique_lock lock(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return go_; });
    ++handled_;
    cv_.notify_all();
  }
  bool WaitEntered() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return entered_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    go_ = true;
    cv_.notify_all();
  }
  bool WaitHandled(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return handled_ >= n; });
  }
  int handled() {
    std::lock_guard lock(mu_);
    return handled_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool go_ = false;
  int handled_ = 0;
};

// Subscribes a held handler on `subject`, sends one message on `to` and, once the handler holds it, `behind`
// more, which queue up behind it (or are dropped). Null when any step failed.
inline std::shared_ptr<Subscription> FloodHeld(const std::shared_ptr<HeldHandler>& held,
                                               std::string_view subject, std::string_view to, int behind) {
  auto sub = Subscribe(subject, [held](const Msg& m) { (*held)(m); });
  if (!sub || !Send(to, "{}") || !held->WaitEntered()) return nullptr;
  for (int i = 0; i < behind; ++i) {
    if (!Send(to, "{}")) return nullptr;
  }
  return *sub;
}

// Records what the drop sink is told, as "<subject> began|ended <count>", while it lives.
struct DropLog {
  DropLog() {
    SetDropSink([this](const DroppedMessages& d) {
      std::lock_guard lock(mu);
      reports.push_back(std::string(d.subject) + (d.ended ? " ended " : " began ") + std::to_string(d.count));
    });
  }
  ~DropLog() { SetDropSink(nullptr); }
  std::vector<std::string> Reports() {
    std::lock_guard lock(mu);
    return reports;
  }
  std::mutex mu;
  std::vector<std::string> reports;
};

// A Broker that runs nats-server as a child process.
std::unique_ptr<Broker> MakeNatsServerBroker();

}  // namespace kv::messaging::testing

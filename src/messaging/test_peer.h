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
  Result<void> Start(const ServerOptions& opts = {.Port = 0}, std::chrono::milliseconds ready = std::chrono::seconds(10));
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

// A Broker that runs nats-server as a child process.
std::unique_ptr<Broker> MakeNatsServerBroker();

}  // namespace kv::messaging::testing

// Test support: Debian's nats-server started on a free loopback port for the duration of a test, and a
// Broker adapter over it for RunServer. Not part of the robot.
#pragma once

#include <chrono>
#include <memory>
#include <string>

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

// A Broker that runs nats-server as a child process.
std::unique_ptr<Broker> MakeNatsServerBroker();

}  // namespace kv::messaging::testing

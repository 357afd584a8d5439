// Starting the embedded broker. The broker itself is behind a small interface so that the start-up rule
// (build, start on its own thread, wait until it accepts clients, or end the process) does not depend on
// which broker is used.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "messaging/conn.h"
#include "platform/result.h"

namespace kv::messaging {

struct ServerOptions {
  std::string Host = "127.0.0.1";
  int Port = 4222;
  int MaxControlLine = 256;
  std::int64_t MaxPayload = 1 << 20;  // the broker default, 1 MiB
  bool NoLog = false;
  bool NoSigs = false;
};

// The settings used when RunServer is given none: 127.0.0.1:4222, control line 256 bytes, payload 1 MiB.
ServerOptions DefaultTestOptions();

class Broker {
 public:
  virtual ~Broker() = default;
  // Starts serving on a thread of its own; returns once started (not necessarily ready).
  virtual Result<void> Start(const ServerOptions& opts) = 0;
  // True once the broker accepts client connections; waits at most `timeout`.
  virtual bool WaitReady(std::chrono::milliseconds timeout) = 0;
  virtual void Shutdown() = 0;
  // The port it listens on once ready (the chosen one when started with port 0).
  virtual int Port() const = 0;
};

using BrokerFactory = std::function<std::unique_ptr<Broker>()>;

// Builds a broker with make, starts it with opts (DefaultTestOptions when none) and waits up to 10 s until
// it accepts connections. Does not return on failure: a factory that gives no broker ends the process with
// "No NATS Server object returned.", one that does not start or become ready with
// "NATS server failed to start: <reason>"; both on standard error, exit status 2.
std::unique_ptr<Broker> RunServer(const BrokerFactory& make, std::optional<ServerOptions> opts);

// The robot's own embedded broker (src/messaging/broker), behind the interface above.
std::unique_ptr<Broker> NewEmbeddedBroker();

// RunServer with the embedded broker.
std::unique_ptr<Broker> RunServer(std::optional<ServerOptions> opts = std::nullopt);

// The connection settings that reach a running broker started with opts.
ConnectOptions ConnectOptionsFor(const ServerOptions& opts, const Broker& b);

}  // namespace kv::messaging

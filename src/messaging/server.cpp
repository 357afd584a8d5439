// Broker start-up.
#include "messaging/server.h"

#include <cstdlib>

#include "logging/diag_log.h"
#include "messaging/conn.h"

namespace kv::messaging {
namespace {

// std::exit does not unwind the stack, so a broker held by RunServer is not destroyed on this
// path.
[[noreturn]] void Fatal(std::string_view text) {
  logging::DiagLog(text);
  std::exit(2);
}

}  // namespace

ServerOptions DefaultTestOptions() { return ServerOptions{}; }

std::unique_ptr<Broker> RunServer(const BrokerFactory& make, std::optional<ServerOptions> opts) {
  ServerOptions o = opts.value_or(DefaultTestOptions());
  // Calling an empty std::function would throw, so an empty factory is treated like one that
  // returns null.
  std::unique_ptr<Broker> b = make ? make() : nullptr;
  if (!b) Fatal("No NATS Server object returned.");
  if (auto r = b->Start(o); !r) Fatal("NATS server failed to start: " + r.error().text);
  if (!b->WaitReady(std::chrono::seconds(10)))
    Fatal("NATS server failed to start: not ready for connections after 10 s");
  return b;
}

std::unique_ptr<Broker> RunServer(std::optional<ServerOptions> opts) {
  return RunServer(NewEmbeddedBroker, opts);
}

ConnectOptions ConnectOptionsFor(const ServerOptions& opts, const Broker& b) {
  // The broker's own port wins: with opts.Port 0 it is the one actually chosen. opts.Port is used
  // only while the broker reports 0.
  return ConnectOptions{opts.Host, b.Port() ? b.Port() : opts.Port};
}

}  // namespace kv::messaging

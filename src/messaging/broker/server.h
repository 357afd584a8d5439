// The embedded message broker: a NATS client-protocol server living inside the robot's process.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/result.h"

namespace kv::messaging::broker {

struct Options {
  std::string host = "127.0.0.1";
  int port = 4222;  // 0 picks a free port (see Server::port)
  std::size_t max_control_line = 256;
  std::size_t max_payload = 1 << 20;
  std::size_t max_pending = 64 << 20;  // bytes queued for one client before it is cut off as too slow
  std::size_t max_connections = 256;   // further clients are told "maximum connections exceeded" and closed
  bool check_peer_user = true;         // accept only connections from processes of our own OS user
};

class Server {
 public:
  // Binds and listens at once, then serves on a thread of its own. Fails when the address cannot be
  // bound (for example when the port is taken) or is not a numeric IP address.
  static Result<std::unique_ptr<Server>> Start(Options options);

  // Whether the listener is accepting connections; waits at most `timeout` for it.
  bool WaitReady(std::chrono::milliseconds timeout);

  // The port actually listened on.
  int port() const;

  // Closes the listener and every client connection and joins the server thread. Idempotent; must
  // not be called from the server's own thread.
  void Shutdown();

  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::messaging::broker

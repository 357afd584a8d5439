// One WebSocket connection to the cloud: the dial (direct or through an HTTP CONNECT proxy, plain or TLS)
// and blocking frame operations that any thread may call. Each connection runs its network I/O on a thread
// of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/ws/url.h"
#include "platform/result.h"

namespace kv::lib::ws {

struct DialOptions {
  Url endpoint;              // ws:// or wss://
  std::optional<Url> proxy;  // http:// proxy; its user information becomes Proxy-Authorization
  std::vector<std::pair<std::string, std::string>> headers;  // extra handshake request headers
  // Bound on the whole dial: name lookup, TCP connect, proxy exchange, TLS and WebSocket handshakes.
  std::chrono::milliseconds timeout{30000};
  std::size_t read_limit = std::size_t{16} << 20;  // larger incoming messages fail the read
};

class Connection {
 public:
  using Duration = std::chrono::milliseconds;
  virtual ~Connection() = default;

  // The next complete message, text or binary. Control frames are handled on the way: a ping is answered, a
  // close frame is answered and fails the read ("websocket: close 1000 (normal)"). At most one reader.
  virtual Result<std::string> Read() = 0;
  // One text frame. A write still running at the deadline closes the network connection and fails with
  // "i/o timeout". Writes and close frames from several threads are done one at a time.
  virtual Result<void> WriteText(std::string frame, Duration deadline) = 0;
  // A close frame without a body; waits (up to the deadline) for the peer's close frame unless the
  // connection is already closed.
  virtual Result<void> WriteClose(Duration deadline) = 0;
  // Closes the network connection without a close frame; every pending operation and a dial in progress
  // fail. Idempotent, never blocks.
  virtual void Shutdown() = 0;
};

// Dials opts.endpoint. on_start, when given, receives the connection before the dial begins, so that
// another thread can Shutdown a dial in progress. TLS verifies the server's certificate and host name
// against the system's trust roots and, when the SSL_CERT_FILE environment variable names a file, the
// certificates in it too; the host name is sent as SNI (not for an IP address).
Result<std::shared_ptr<Connection>> Dial(
    const DialOptions& opts, const std::function<void(std::shared_ptr<Connection>)>& on_start = {});

}  // namespace kv::lib::ws

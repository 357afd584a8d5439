// The embedded message broker: a NATS client-protocol server living inside the robot's process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::messaging::broker {

struct Options {
  std::string host = "127.0.0.1";
  int port = 4222;  // 0 picks a free port (see Server::port)
  std::size_t max_control_line = 256;
  std::size_t max_payload = 1 << 20;
  std::size_t max_pending = 64 << 20;  // bytes queued for one client before it is cut off as too slow
  // Bytes held for payloads that have not fully arrived, all clients together: a client whose payload would
  // take more is told "Maximum Payload Violation" and closed (as for a payload over max_payload).
  std::size_t max_partial_payloads = 64 << 20;
  std::size_t max_connections = 256;  // further clients are told "maximum connections exceeded" and closed
  bool check_peer_user = true;        // accept only connections from processes of our own OS user
};

// A subscriber inside this process. The broker hands it each message directly, on the thread that
// published it (the broker's own thread for clients on sockets); it must be quick, must be safe to call
// from any thread and must not call back into the broker. `plain`, when present, is the decoded form of
// data that a publisher inside the process already had (for the engine, the JSON text of a compressed
// message); clients on sockets never give one.
class LocalSink {
 public:
  virtual ~LocalSink() = default;
  virtual void Deliver(std::string_view subject, std::string_view reply, std::string_view data,
                       std::optional<std::string_view> plain) = 0;
  // Deliver with the plain form in a string the sink may take (leaving it unspecified); for the last
  // sink a publish serves, when the publisher gave its text away.
  virtual void DeliverTaking(std::string_view subject, std::string_view reply, std::string_view data,
                             std::string& plain) {
    Deliver(subject, reply, data, std::string_view(plain));
  }
  // Whether a message of PublishPlain whose plain form has `plain_size` bytes may reach this sink with
  // that form alone, data left empty: its handler reads the plain form and never needs the other.
  virtual bool TakesPlainAlone(std::size_t /*plain_size*/) const { return false; }
};

// A client inside this process, attached without a socket: its publishes reach subscribers inside the
// process at once, and clients on sockets through the broker's thread, in the order published. Every
// member may be called from any thread. It keeps the broker's state alive, not the broker running:
// once the broker has shut down, subscribing and publishing fail with "nats: connection closed".
class LocalPort {
 public:
  struct Impl;
  explicit LocalPort(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // Fails for an invalid subject (as "nats: invalid subject") or a closed broker. Returns the handle for
  // Unsubscribe.
  Result<std::uint64_t> Subscribe(std::string_view subject, std::shared_ptr<LocalSink> sink);
  // Unknown or already removed handles are ignored. The sink may still be called once more by a
  // publish that was under way.
  void Unsubscribe(std::uint64_t handle);
  // Fails for data over the maximum payload ("nats: maximum payload exceeded") or a closed broker. The
  // subject is not checked here. `plain` reaches the subscribers inside the process only (see LocalSink).
  Result<void> Publish(std::string_view subject, std::string_view reply, std::string_view data,
                       std::optional<std::string_view> plain = std::nullopt);
  // Publishes what pack(plain) returns, with plain beside it, as Publish does; but pack is called (once)
  // only when someone needs the data: a client on a socket, or a sink that does not take the plain form
  // alone. A pack failure is returned; sinks served before it keep what they got. `owner`, when given, is
  // the string plain views, given away: the last sink served may take it when no client on a socket
  // needs the message (DeliverTaking), and it is then left unspecified.
  using Packer = std::function<Result<std::string>(std::string_view plain)>;
  Result<void> PublishPlain(std::string_view subject, std::string_view reply, std::string_view plain,
                            const Packer& pack, std::string* owner = nullptr);
  bool open() const;
  // The most data Publish takes.
  std::size_t max_payload() const;

 private:
  Result<void> Publish(std::string_view subject, std::string_view reply, std::string_view data,
                       std::optional<std::string_view> plain, const Packer* pack, std::string* owner);
  std::shared_ptr<Impl> impl_;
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

  // A new client of this broker inside the process.
  std::shared_ptr<LocalPort> Local();
  // A new in-process client of the broker of this process that listens on host:port, if one runs.
  static std::shared_ptr<LocalPort> InProcess(std::string_view host, int port);

  // Closes the listener and every client connection and joins the server thread. Idempotent; must
  // not be called from the server's own thread.
  void Shutdown();

  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;  // shared with the in-process clients
};

}  // namespace kv::messaging::broker

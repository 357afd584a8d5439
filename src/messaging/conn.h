// The robot's one bus connection and the bus operations the engine uses: publish, request with a time-out,
// subscribe with a handler. Every subscription is delivered on a task of its own, one message at a time,
// in arrival order, and queues at most 65,536 messages or 64 MiB that its handler has not yet taken (more
// are dropped by the client).
//
// When the broker named by the settings runs inside this process, the connection is attached to it
// directly (no socket; subscriptions run on the strands of messaging/delivery.h); otherwise it is a
// libnats connection, whose subscriptions each have a delivery thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::messaging {

inline constexpr int kPendingMsgsLimit = 65536;
inline constexpr int kPendingBytesLimit = 64 * 1024 * 1024;

// A subscription whose queue is full drops what arrives meanwhile. Besides the diagnostic line, each such
// stretch is reported to the drop sink: when the dropping begins, and, on the connection attached to this
// process's broker, when it ends (the queue took a message again, or the subscription closed) with how
// many were dropped. Over a socket the client tells only the beginning, with how many the subscription
// has dropped in all.
struct DroppedMessages {
  std::string_view subject;  // the subscription's
  std::uint64_t count = 0;   // dropped in this stretch (so far, while !ended)
  bool ended = false;
};
// Replaces the drop sink; nullptr (the default) reports nothing beyond the diagnostic line. Called from
// any thread, never under a lock of the bus; it may publish.
void SetDropSink(std::function<void(const DroppedMessages&)> sink);
// Passes one report to the drop sink (the bus client's two sides); the beginning of a stretch is also the
// diagnostic line "nats: slow consumer, messages dropped on subscription <subject>".
void ReportDropped(const DroppedMessages& report);

struct ConnectOptions {
  std::string Host = "127.0.0.1";
  int Port = 4222;
};

// Connects the process-wide connection to nats://<Host>:<Port> with a 5 s time-out; a request to a subject
// nobody serves waits out its time-out. On failure no connection is held and every operation below fails
// with "nats: invalid connection". Replaces (and closes) an earlier connection.
Result<void> ConnectSelf(const ConnectOptions& opts);
// Closes the connection (shut-down); later operations fail as when it never connected.
void CloseConnection();
bool Connected();

// Publishes data on subject, without reply subject. A subject that is not a valid publish subject, no
// connection, a closed connection or data over the broker's maximum payload fail; each failure is written
// to the diagnostic log as "nrpc: nats publish failed: <error>". `plain` is what data decodes to, when
// the caller has it: subscriptions of the connection attached to this process's broker receive it with
// the message (Msg::plain), so they need not decode data again; over a socket it is not sent.
Result<void> Send(std::string_view subject, std::string_view data,
                  std::optional<std::string_view> plain = std::nullopt);

// The most data Send takes on this connection (the broker's maximum payload); nullopt without connection.
std::optional<std::size_t> MaxPayload();
// Publishes pack(text) on subject as Send does, with text as `plain`; but on the connection attached to
// this process's broker pack is called only when a subscriber needs the bus form (one on a socket, or one
// not made with takes_plain_alone), so a message that stays inside the process is never packed. A pack
// failure is a publish failure. `owner`, when given, is the string text views, given away: a subscriber
// in this process may keep it instead of a copy, and it is then left unspecified.
Result<void> SendPlain(std::string_view subject, std::string_view text,
                       const std::function<Result<std::string>(std::string_view text)>& pack,
                       std::string* owner = nullptr);

// Publishes a request and waits for the first reply, at most timeout_seconds; returns the reply's data.
// A subject nobody serves fails only when the time-out has run out ("nats: timeout"). Failures are written
// to the diagnostic log as "nrpc: nats <subject> request failed: <error>".
Result<std::string> Request(std::string_view subject, std::string_view data, int timeout_seconds);

// One delivered message; the views are valid for the duration of the handler call.
struct Msg {
  std::string_view subject;
  std::string_view reply;
  std::string_view data;
  std::optional<std::string_view> plain;  // what the publisher gave with data, if anything (see Send)
  // On a subscription made with takes_plain_alone, data is empty when it came from SendPlain and nobody
  // needed the bus form: plain is then the message.
};

// An asynchronous subscription. Destroying it unsubscribes; the handler is released after its last call.
class Strand;
struct LocalClient;

class Subscription {
 public:
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // Stops delivery; messages still queued are discarded. Safe from inside the subscription's own handler
  // and when called twice; fails only when the client refuses.
  Result<void> Unsubscribe();
  const std::string& subject() const { return subject_; }

 private:
  friend Result<std::shared_ptr<Subscription>> Subscribe(std::string_view, std::function<void(const Msg&)>,
                                                         bool);
  Subscription(std::string subject, void* sub) : subject_(std::move(subject)), sub_(sub) {}
  Subscription(std::string subject, std::shared_ptr<LocalClient> client, std::shared_ptr<Strand> strand,
               std::uint64_t handle);
  std::string subject_;
  void* sub_ = nullptr;                        // the client's natsSubscription, or
  std::shared_ptr<LocalClient> local_client_;  // the in-process client, its strand and handle
  std::shared_ptr<Strand> strand_;
  std::uint64_t handle_ = 0;
};

// Subscribes handler on subject (wildcards "*" and a final ">" allowed). Fails for an invalid subject or
// without connection. takes_plain_alone: the handler reads Msg::plain whenever it is there, so a message of
// SendPlain reaches it without its bus form (see Msg).
Result<std::shared_ptr<Subscription>> Subscribe(std::string_view subject,
                                                std::function<void(const Msg&)> handler,
                                                bool takes_plain_alone = false);

}  // namespace kv::messaging

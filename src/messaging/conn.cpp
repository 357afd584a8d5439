// The process-wide bus connection: attached to the broker of this process when it runs here, over
// libnats otherwise.
#include "messaging/conn.h"

#include <nats/nats.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "logging/diag_log.h"
#include "messaging/broker/server.h"
#include "messaging/delivery.h"
#include "messaging/subject.h"
#include "platform/random.h"

namespace kv::messaging {

// The in-process client: the broker port, and the subscriptions made through it (closed with it).
struct LocalClient : std::enable_shared_from_this<LocalClient> {
  std::shared_ptr<broker::LocalPort> port;
  std::string inbox_prefix;  // "_INBOX.<random>."
  std::atomic<std::uint64_t> next_inbox{0};
  std::mutex mu;
  bool closed = false;
  std::unordered_map<std::uint64_t, std::weak_ptr<Strand>> subs;

  void Drop(std::uint64_t handle, Strand& strand) {
    strand.Close();
    port->Unsubscribe(handle);
    std::lock_guard lock(mu);
    subs.erase(handle);
  }
  void Close() {
    std::unordered_map<std::uint64_t, std::weak_ptr<Strand>> all;
    {
      std::lock_guard lock(mu);
      closed = true;
      all.swap(subs);
    }
    std::vector<std::shared_ptr<Strand>> closed_strands;
    for (auto& [handle, weak] : all) {
      if (auto strand = weak.lock()) {
        strand->Close();
        closed_strands.push_back(std::move(strand));
      }
      port->Unsubscribe(handle);
    }
    // Handlers under way finish before the caller goes on (the broker's shut-down and the end of the
    // process come next), bounded for a handler that hangs.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (auto& strand : closed_strands) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      strand->WaitIdle(std::max(left, std::chrono::milliseconds(0)));
    }
  }
};

namespace {

std::mutex g_conn_mutex;  // serialises connect and close
std::atomic<natsConnection*> g_conn{nullptr};
// The in-process client in use. Clients are never freed (one per connect, a few bytes), so the hot path
// reads the pointer without counting references.
std::atomic<LocalClient*> g_local{nullptr};
std::vector<std::shared_ptr<LocalClient>> g_local_clients;  // under g_conn_mutex

std::string StatusText(natsStatus s) {
  std::string t = "nats: ";
  for (const char* p = natsStatus_GetText(s); *p; ++p)
    t += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return t;
}

kv::Failure InvalidConnection() { return {"nats: invalid connection"}; }

void CloseLocal() {
  if (LocalClient* old = g_local.exchange(nullptr)) old->Close();
}

std::string InboxPrefix() {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string p = "_INBOX.";
  for (auto b : platform::RandomBytes(22)) p.push_back(kAlphabet[b % 62]);
  p.push_back('.');
  return p;
}

// The first reply to one request.
class ReplySink : public broker::LocalSink {
 public:
  void Deliver(std::string_view, std::string_view, std::string_view data,
               std::optional<std::string_view>) override {
    std::lock_guard lock(mu_);
    if (reply_) return;
    reply_.emplace(data);
    cv_.notify_all();
  }
  std::optional<std::string> Wait(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, d, [&] { return reply_.has_value(); });
    return std::move(reply_);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> reply_;
};

Result<std::string> LocalRequest(LocalClient& c, const std::string& subject, std::string_view data,
                                 int timeout_seconds) {
  std::string inbox = c.inbox_prefix + std::to_string(c.next_inbox.fetch_add(1) + 1);
  auto sink = std::make_shared<ReplySink>();
  auto handle = c.port->Subscribe(inbox, sink);
  if (!handle) return std::unexpected(handle.error());
  if (auto sent = c.port->Publish(subject, inbox, data); !sent) {
    c.port->Unsubscribe(*handle);
    return std::unexpected(sent.error());
  }
  auto reply = sink->Wait(std::chrono::milliseconds(static_cast<std::int64_t>(timeout_seconds) * 1000));
  c.port->Unsubscribe(*handle);
  if (!reply) return Fail("nats: timeout");
  return std::move(*reply);
}

// The client calls this once when a subscription begins to drop (its queue is full), and for the other
// errors it meets outside any call.
void OnAsyncError(natsConnection*, natsSubscription* sub, natsStatus err, void*) {
  if (err != NATS_SLOW_CONSUMER || sub == nullptr) {
    logging::DiagLog(std::string("nats: ") + natsStatus_GetText(err));
    return;
  }
  const char* subject = natsSubscription_GetSubject(sub);
  int64_t dropped = 0;
  natsSubscription_GetDropped(sub, &dropped);
  ReportDropped({.subject = subject ? subject : "",
                 .count = static_cast<std::uint64_t>(std::max<int64_t>(dropped, 1))});
}

}  // namespace

Result<void> ConnectSelf(const ConnectOptions& opts) {
  std::lock_guard lock(g_conn_mutex);
  if (natsConnection* old = g_conn.exchange(nullptr)) natsConnection_Destroy(old);
  CloseLocal();
  if (auto port = broker::Server::InProcess(opts.Host, opts.Port)) {
    auto client = std::make_shared<LocalClient>();
    client->port = std::move(port);
    client->inbox_prefix = InboxPrefix();
    g_local_clients.push_back(client);
    g_local.store(client.get());
    return {};
  }
  natsOptions* o = nullptr;
  natsStatus s = natsOptions_Create(&o);
  std::string url = "nats://" + opts.Host + ":" + std::to_string(opts.Port);
  if (s == NATS_OK) s = natsOptions_SetURL(o, url.c_str());
  if (s == NATS_OK) s = natsOptions_SetTimeout(o, 5000);
  if (s == NATS_OK) s = natsOptions_DisableNoResponders(o, true);
  // Each asynchronous subscription gets its own delivery thread: one message at a time, in order.
  if (s == NATS_OK) s = natsOptions_UseGlobalMessageDelivery(o, false);
  if (s == NATS_OK) s = natsOptions_SetMaxPendingMsgs(o, kPendingMsgsLimit);
  if (s == NATS_OK) s = natsOptions_SetErrorHandler(o, OnAsyncError, nullptr);
  // Each publish is written at once: buffered, it waits for the client's flusher, which sleeps a
  // millisecond before each write, and a message crossing ten nodes would wait that ten times.
  if (s == NATS_OK) s = natsOptions_SetSendAsap(o, true);
  natsConnection* c = nullptr;
  if (s == NATS_OK) s = natsConnection_Connect(&c, o);
  natsOptions_Destroy(o);
  if (s != NATS_OK) return Fail(StatusText(s));
  g_conn.store(c);
  return {};
}

void CloseConnection() {
  std::lock_guard lock(g_conn_mutex);
  CloseLocal();
  natsConnection* c = g_conn.exchange(nullptr);
  if (!c) return;
  natsConnection_Close(c);
  natsConnection_Destroy(c);
}

bool Connected() {
  if (LocalClient* l = g_local.load()) return l->port->open();
  natsConnection* c = g_conn.load();
  return c && natsConnection_Status(c) == NATS_CONN_STATUS_CONNECTED;
}

namespace {

// A publish on the port of this process's broker (`local`, given it) or over libnats (the bytes `bus_form`
// gives); every failure is logged.
template <class Local, class BusForm>
Result<void> Publish(std::string_view subject, Local&& local, BusForm&& bus_form) {
  auto fail = [](kv::Failure f) -> Result<void> {
    logging::DiagLog("nrpc: nats publish failed: " + f.text);
    return std::unexpected(std::move(f));
  };
  LocalClient* l = g_local.load();
  natsConnection* c = l ? nullptr : g_conn.load();
  if (!l && !c) return fail(InvalidConnection());
  if (!ValidPublishSubject(subject)) return fail({"nats: invalid subject"});
  if (l) {
    auto sent = local(*l->port);
    if (!sent) return fail(std::move(sent).error());
    return {};
  }
  Result<std::string_view> data = bus_form();
  if (!data) return fail(std::move(data).error());
  std::string subj(subject);
  natsStatus s = natsConnection_Publish(c, subj.c_str(), data->data(), static_cast<int>(data->size()));
  if (s != NATS_OK) return fail({StatusText(s)});
  return {};
}

}  // namespace

Result<void> Send(std::string_view subject, std::string_view data, std::optional<std::string_view> plain) {
  return Publish(
      subject, [&](auto& port) { return port.Publish(subject, {}, data, plain); },
      [&]() -> Result<std::string_view> { return data; });
}

Result<void> SendPlain(std::string_view subject, std::string_view text,
                       const std::function<Result<std::string>(std::string_view text)>& pack,
                       std::string* owner) {
  std::string packed;
  return Publish(
      subject, [&](auto& port) { return port.PublishPlain(subject, {}, text, pack, owner); },
      [&]() -> Result<std::string_view> {
        auto r = pack(text);
        if (!r) return std::unexpected(std::move(r).error());
        packed = std::move(*r);
        return std::string_view(packed);
      });
}

std::optional<std::size_t> MaxPayload() {
  if (LocalClient* l = g_local.load()) return l->port->max_payload();
  natsConnection* c = g_conn.load();
  if (!c) return std::nullopt;
  std::int64_t n = natsConnection_GetMaxPayload(c);
  if (n <= 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

Result<std::string> Request(std::string_view subject, std::string_view data, int timeout_seconds) {
  std::string subj(subject);
  auto fail = [&](kv::Failure f) -> Result<std::string> {
    logging::DiagLog("nrpc: nats " + subj + " request failed: " + f.text);
    return std::unexpected(std::move(f));
  };
  LocalClient* l = g_local.load();
  natsConnection* c = l ? nullptr : g_conn.load();
  if (!l && !c) return fail(InvalidConnection());
  if (!ValidPublishSubject(subject)) return fail({"nats: invalid subject"});
  if (l) {
    auto reply = LocalRequest(*l, subj, data, timeout_seconds);
    if (!reply) return fail(std::move(reply).error());
    return std::move(*reply);
  }
  natsMsg* reply = nullptr;
  natsStatus s = natsConnection_Request(&reply, c, subj.c_str(), data.data(), static_cast<int>(data.size()),
                                        static_cast<std::int64_t>(timeout_seconds) * 1000);
  if (s != NATS_OK) return fail({StatusText(s)});
  std::string out(natsMsg_GetData(reply), static_cast<std::size_t>(natsMsg_GetDataLength(reply)));
  natsMsg_Destroy(reply);
  return out;
}

namespace {

struct Closure {
  std::function<void(const Msg&)> handler;
};

void Deliver(natsConnection*, natsSubscription*, natsMsg* m, void* closure) {
  auto* cl = static_cast<Closure*>(closure);
  const char* reply = natsMsg_GetReply(m);
  Msg msg{natsMsg_GetSubject(m), reply ? std::string_view(reply) : std::string_view(),
          std::string_view(natsMsg_GetData(m), static_cast<std::size_t>(natsMsg_GetDataLength(m)))};
  try {
    cl->handler(msg);
  } catch (const std::exception& e) {
    // Handlers guard themselves; this only keeps an escaped exception out of the C library.
    logging::DiagLog(std::string("subscription handler failed: ") + e.what());
  } catch (...) {
    logging::DiagLog("subscription handler failed");
  }
  natsMsg_Destroy(m);
}

// Runs once the subscription is closed and its handler has returned for the last time.
void Complete(void* closure) { delete static_cast<Closure*>(closure); }

}  // namespace

Result<std::shared_ptr<Subscription>> Subscribe(std::string_view subject,
                                                std::function<void(const Msg&)> handler,
                                                bool takes_plain_alone) {
  LocalClient* l = g_local.load();
  natsConnection* c = l ? nullptr : g_conn.load();
  if (!l && !c) return std::unexpected(InvalidConnection());
  if (!ValidSubscribeSubject(subject)) return Fail("nats: invalid subject");
  std::string subj(subject);
  if (l) {
    auto client = l->shared_from_this();  // kept alive by g_local_clients
    auto strand = std::make_shared<Strand>(subj, std::move(handler), takes_plain_alone);
    std::lock_guard lock(client->mu);  // a close meanwhile closes this one too
    if (client->closed) return Fail("nats: connection closed");
    auto handle = client->port->Subscribe(subj, strand);
    if (!handle) return std::unexpected(handle.error());
    client->subs.emplace(*handle, strand);
    return std::shared_ptr<Subscription>(new Subscription(std::move(subj), client, strand, *handle));
  }
  auto* cl = new Closure{std::move(handler)};
  natsSubscription* sub = nullptr;
  natsStatus s = natsConnection_Subscribe(&sub, c, subj.c_str(), Deliver, cl);
  if (s != NATS_OK) {
    delete cl;
    return Fail(StatusText(s));
  }
  s = natsSubscription_SetOnCompleteCB(sub, Complete, cl);
  if (s == NATS_OK) s = natsSubscription_SetPendingLimits(sub, kPendingMsgsLimit, kPendingBytesLimit);
  if (s != NATS_OK) {
    // Closed before it could be set up (the connection went away); the handler may never be released
    // safely, so it is leaked rather than freed under a running delivery thread.
    natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
    return Fail(StatusText(s));
  }
  return std::shared_ptr<Subscription>(new Subscription(std::move(subj), sub));
}

Subscription::Subscription(std::string subject, std::shared_ptr<LocalClient> client,
                           std::shared_ptr<Strand> strand, std::uint64_t handle)
    : subject_(std::move(subject)),
      local_client_(std::move(client)),
      strand_(std::move(strand)),
      handle_(handle) {}

Result<void> Subscription::Unsubscribe() {
  if (strand_) {
    local_client_->Drop(handle_, *strand_);
    return {};
  }
  natsStatus s = natsSubscription_Unsubscribe(static_cast<natsSubscription*>(sub_));
  if (s == NATS_OK || s == NATS_INVALID_SUBSCRIPTION || s == NATS_CONNECTION_CLOSED) return {};
  return Fail(StatusText(s));
}

Subscription::~Subscription() {
  if (strand_) {
    local_client_->Drop(handle_, *strand_);
    return;
  }
  // Destroy unsubscribes a subscription that is still active; the handler record is freed by Complete.
  natsSubscription_Destroy(static_cast<natsSubscription*>(sub_));
}

}  // namespace kv::messaging

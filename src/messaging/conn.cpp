// The process-wide bus connection over libnats.
#include "messaging/conn.h"

#include <nats/nats.h>

#include <atomic>
#include <cctype>
#include <exception>
#include <mutex>

#include "messaging/diag.h"
#include "messaging/subject.h"

namespace kv::messaging {
namespace {

std::mutex g_conn_mutex;          // serialises connect and close
std::atomic<natsConnection*> g_conn{nullptr};

std::string StatusText(natsStatus s) {
  std::string t = "nats: ";
  for (const char* p = natsStatus_GetText(s); *p; ++p) t += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return t;
}

kv::Failure InvalidConnection() { return {"nats: invalid connection"}; }

}  // namespace

Result<void> ConnectSelf(const ConnectOptions& opts) {
  std::lock_guard lock(g_conn_mutex);
  if (natsConnection* old = g_conn.exchange(nullptr)) natsConnection_Destroy(old);
  natsOptions* o = nullptr;
  natsStatus s = natsOptions_Create(&o);
  std::string url = "nats://" + opts.Host + ":" + std::to_string(opts.Port);
  if (s == NATS_OK) s = natsOptions_SetURL(o, url.c_str());
  if (s == NATS_OK) s = natsOptions_SetTimeout(o, 5000);
  if (s == NATS_OK) s = natsOptions_DisableNoResponders(o, true);
  // Each asynchronous subscription gets its own delivery thread: one message at a time, in order.
  if (s == NATS_OK) s = natsOptions_UseGlobalMessageDelivery(o, false);
  if (s == NATS_OK) s = natsOptions_SetMaxPendingMsgs(o, kPendingMsgsLimit);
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
  natsConnection* c = g_conn.exchange(nullptr);
  if (!c) return;
  natsConnection_Close(c);
  natsConnection_Destroy(c);
}

bool Connected() {
  natsConnection* c = g_conn.load();
  return c && natsConnection_Status(c) == NATS_CONN_STATUS_CONNECTED;
}

Result<void> Send(std::string_view subject, std::string_view data) {
  auto fail = [](kv::Failure f) -> Result<void> {
    DiagLog("nrpc: nats publish failed: " + f.text);
    return std::unexpected(std::move(f));
  };
  natsConnection* c = g_conn.load();
  if (!c) return fail(InvalidConnection());
  if (!ValidPublishSubject(subject)) return fail({"nats: invalid subject"});
  std::string subj(subject);
  natsStatus s = natsConnection_Publish(c, subj.c_str(), data.data(), static_cast<int>(data.size()));
  if (s != NATS_OK) return fail({StatusText(s)});
  return {};
}

Result<std::string> Request(std::string_view subject, std::string_view data, int timeout_seconds) {
  std::string subj(subject);
  auto fail = [&](kv::Failure f) -> Result<std::string> {
    DiagLog("nrpc: nats " + subj + " request failed: " + f.text);
    return std::unexpected(std::move(f));
  };
  natsConnection* c = g_conn.load();
  if (!c) return fail(InvalidConnection());
  if (!ValidPublishSubject(subject)) return fail({"nats: invalid subject"});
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
    DiagLog(std::string("subscription handler failed: ") + e.what());
  } catch (...) {
    DiagLog("subscription handler failed");
  }
  natsMsg_Destroy(m);
}

// Runs once the subscription is closed and its handler has returned for the last time.
void Complete(void* closure) { delete static_cast<Closure*>(closure); }

}  // namespace

Result<std::shared_ptr<Subscription>> Subscribe(std::string_view subject, std::function<void(const Msg&)> handler) {
  natsConnection* c = g_conn.load();
  if (!c) return std::unexpected(InvalidConnection());
  if (!ValidSubscribeSubject(subject)) return Fail("nats: invalid subject");
  std::string subj(subject);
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

Result<void> Subscription::Unsubscribe() {
  natsStatus s = natsSubscription_Unsubscribe(static_cast<natsSubscription*>(sub_));
  if (s == NATS_OK || s == NATS_INVALID_SUBSCRIPTION || s == NATS_CONNECTION_CLOSED) return {};
  return Fail(StatusText(s));
}

Subscription::~Subscription() {
  // Destroy unsubscribes a subscription that is still active; the handler record is freed by Complete.
  natsSubscription_Destroy(static_cast<natsSubscription*>(sub_));
}

}  // namespace kv::messaging

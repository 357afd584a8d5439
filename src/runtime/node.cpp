// The node registry: factory handlers with their types' traits, and node creation.
#include "runtime/node.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "json/number.h"
#include "json/parse.h"
#include "json/writer.h"
#include "messaging/conn.h"
#include "messaging/subject.h"
#include "platform/stacktrace.h"
#include "runtime/handler.h"
#include "runtime/log.h"

namespace kv::runtime {
namespace {

std::mutex g_registered_mu;
std::vector<std::string> g_registered;
std::map<std::string, std::shared_ptr<NodeFactory>, std::less<>> g_factories;
std::map<std::string, NodeTraits, std::less<>> g_traits;  // under g_registered_mu

// The factory side of a type's subject: one creation request at a time, on the subscription's thread.
class NodeFactoryHandler {
 public:
  explicit NodeFactoryHandler(std::shared_ptr<NodeFactory> f) : handler_(std::move(f)) {}

  void Handler(const messaging::Msg& m) {
    try {
      auto r = handler_->OnCreate(Context(CurrentRun()), m.data);
      if (!r) ConsoleError("On create error: " + r.error().Text());
      if (!m.reply.empty()) (void)messaging::Send(m.reply, "");
    } catch (const std::exception& e) {
      Recover(e.what());
    } catch (...) {
      Recover("unknown fault");
    }
  }

 private:
  // A fault: traces, no reply (the requester waits out its time-out).
  static void Recover(std::string_view what) {
    PrintPlain(platform::StackTrace(2));
    ConsoleError("[Recovery] Handler error:\n" + std::string(what) + "\n" + platform::StackTrace(2));
  }

  std::shared_ptr<NodeFactory> handler_;
};

}  // namespace

std::optional<nlohmann::json> DecodeMessage(std::string_view msg) {
  nlohmann::json j = json::ParseKeepingNumbers(msg);
  if (!j.is_object()) return std::nullopt;
  return j;
}

bool IsMessageObject(std::string_view msg) {
  std::size_t i = 0;
  if (msg.starts_with("\xEF\xBB\xBF")) i = 3;  // the parser skips a byte-order mark
  while (i < msg.size() && (msg[i] == ' ' || msg[i] == '\t' || msg[i] == '\n' || msg[i] == '\r')) ++i;
  if (i >= msg.size() || msg[i] != '{') return false;
  // The bounded reader refuses a number beyond a double's range, which a message may hold.
  return json::Accept(msg) || !json::ParseKeepingNumbers(msg).is_discarded();
}

void RegisterNode(std::string_view name, std::shared_ptr<NodeFactory> factory, NodeTraits traits) {
  {
    std::lock_guard lock(g_registered_mu);
    // A second factory on the same subject would create every node of the type twice.
    if (std::find(g_registered.begin(), g_registered.end(), name) != g_registered.end()) {
      LogError("Node type " + json::Quote(name) + " is registered twice: the second registration is refused");
      return;
    }
    g_registered.emplace_back(name);
    g_factories.emplace(std::string(name), factory);
    g_traits.insert_or_assign(std::string(name), traits);
  }
  auto h = std::make_shared<NodeFactoryHandler>(std::move(factory));
  auto sub = messaging::Subscribe(name, [h](const messaging::Msg& m) { h->Handler(m); });
  if (!sub) {
    LogError(sub.error().text);
    return;
  }
  // Registered types live for the whole process; the subscription is kept by leaking its handle.
  static std::mutex keep_mu;
  static std::vector<std::shared_ptr<messaging::Subscription>> keep;
  std::lock_guard lock(keep_mu);
  keep.push_back(std::move(*sub));
}

void DeclareNodeTraits(std::string_view name, NodeTraits traits) {
  std::lock_guard lock(g_registered_mu);
  g_traits.insert_or_assign(std::string(name), traits);
}

NodeTraits TraitsOf(std::string_view type) {
  std::lock_guard lock(g_registered_mu);
  auto it = g_traits.find(type);
  return it == g_traits.end() ? NodeTraits{} : it->second;
}

std::vector<std::string> RegisteredNodeTypes() {
  std::lock_guard lock(g_registered_mu);
  return g_registered;
}

std::shared_ptr<NodeFactory> RegisteredFactory(std::string_view name) {
  std::lock_guard lock(g_registered_mu);
  auto it = g_factories.find(name);
  return it == g_factories.end() ? nullptr : it->second;
}

std::shared_ptr<NodeHandler> CreateNode(std::string_view scope, std::string_view guid, std::string_view name,
                                        std::shared_ptr<Node> node) {
  auto h = std::make_shared<NodeHandler>(std::string(scope), std::string(guid), std::string(name),
                                         std::move(node));
  if (!messaging::ValidNodeId(guid)) {
    LogError("invalid node id " + json::Quote(guid) + ": not subscribed");
    return h;
  }
  auto sub = messaging::Subscribe(h->Subject(), h->Callback(), /*takes_plain_alone=*/true);
  if (!sub) {
    LogError(sub.error().text);
    return h;
  }
  h->SetSubscription(std::move(*sub));
  return h;
}

void ReportDroppedMessages() {
  messaging::SetDropSink([](const messaging::DroppedMessages& d) {
    // Node handlers subscribe "<guid>.>"; other subscriptions are named by their subject.
    std::string who = d.subject.ends_with(".>")
                          ? "Node " + std::string(d.subject.substr(0, d.subject.size() - 2))
                          : "Subscription " + std::string(d.subject);
    if (!d.ended) {
      LogError(who + " cannot keep up: messages sent to it are dropped while " +
               std::to_string(messaging::kPendingMsgsLimit) + " messages (or " +
               std::to_string(messaging::kPendingBytesLimit >> 20) + " MiB) wait for it");
    } else {
      LogError(who + ": " + std::to_string(d.count) +
               (d.count == 1 ? " message sent to it was" : " messages sent to it were") +
               " dropped while its queue was full");
    }
  });
}

}  // namespace kv::runtime

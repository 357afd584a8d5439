// The node registry: factory handlers, node creation and the node and type tables.
#include "runtime/node.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "json/number.h"
#include "json/parse.h"
#include "json/writer.h"
#include "messaging/conn.h"
#include "messaging/subject.h"
#include "platform/stacktrace.h"
#include "runtime/events.h"
#include "runtime/handler.h"
#include "runtime/log.h"

namespace kv::runtime {
namespace {

std::shared_mutex g_tables_mu;
NodeMap g_node_map;
TypeMap g_type_map;
// Bumped under the write lock with every change of the two tables.
std::atomic<std::uint64_t> g_tables_version{0};

// What one thread last read of a node from the tables: every hop asks for the wires of its node and the
// type of the node a message names, from threads that run at once; a shared lock taken for each would
// make them queue on its counter. A thread's copy is good while the tables' version is the same.
struct KnownNode {
  std::shared_ptr<const Wires> wires;  // null: not in the node table
  std::optional<std::string> type;
};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

const KnownNode& Known(std::string_view guid) {
  struct Cache {
    std::uint64_t version = ~std::uint64_t{0};
    std::unordered_map<std::string, KnownNode, TextHash, std::equal_to<>> nodes;
  };
  thread_local Cache cache;
  std::uint64_t version = g_tables_version.load(std::memory_order_acquire);
  if (cache.version != version) {
    cache.nodes.clear();
    cache.version = version;
  }
  auto it = cache.nodes.find(guid);
  if (it != cache.nodes.end()) return it->second;
  KnownNode k;
  {
    std::shared_lock lock(g_tables_mu);
    if (auto w = g_node_map.find(guid); w != g_node_map.end())
      k.wires = std::make_shared<const Wires>(w->second);
    if (auto t = g_type_map.find(guid); t != g_type_map.end()) k.type = t->second;
  }
  // A thread that sees many nodes between two changes keeps only so many.
  if (cache.nodes.size() >= 4096) cache.nodes.clear();
  return cache.nodes.emplace(std::string(guid), std::move(k)).first->second;
}

std::mutex g_registered_mu;
std::vector<std::string> g_registered;
std::map<std::string, std::shared_ptr<NodeFactory>, std::less<>> g_factories;

// The factory side of a type's subject: one creation request at a time, on the subscription's thread.
class NodeFactoryHandler {
 public:
  explicit NodeFactoryHandler(std::shared_ptr<NodeFactory> f) : handler_(std::move(f)) {}

  void Handler(const messaging::Msg& m) {
    try {
      auto r = handler_->OnCreate(Context{}, m.data);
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

void RegisterNode(std::string_view name, std::shared_ptr<NodeFactory> factory) {
  {
    std::lock_guard lock(g_registered_mu);
    // A second factory on the same subject would create every node of the type twice.
    if (std::find(g_registered.begin(), g_registered.end(), name) != g_registered.end()) {
      LogError("Node type " + json::Quote(name) + " is registered twice: the second registration is refused");
      return;
    }
    g_registered.emplace_back(name);
    g_factories.emplace(std::string(name), factory);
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

std::vector<std::string> RegisteredNodeTypes() {
  std::lock_guard lock(g_registered_mu);
  return g_registered;
}

std::shared_ptr<NodeFactory> RegisteredFactory(std::string_view name) {
  std::lock_guard lock(g_registered_mu);
  auto it = g_factories.find(name);
  return it == g_factories.end() ? nullptr : it->second;
}

void AddNode(std::string_view type, std::string_view guid, const Wires& wires, const nlohmann::json& config) {
  std::string data;
  if (auto text = json::Write(config)) {
    data = std::move(*text);
  } else {
    ConsoleError("Config format error: " + text.error().text);
  }
  if (auto created = EmitEvent(Event::CreateRequest, type, data); !created) {
    // Nobody serves the type (or its factory broke): the user must see why the node does nothing.
    CommonProperties common;
    (void)json::Decode(config, common);
    LogError("No answer from node type " + json::Quote(type) + " for node " + std::string(guid) + " (" +
             json::Quote(common.Name) + "): the node was not created and messages sent to it are lost");
  }
  {
    std::unique_lock lock(g_tables_mu);
    g_node_map.insert_or_assign(std::string(guid), wires);
    g_type_map.insert_or_assign(std::string(guid), std::string(type));
    g_tables_version.fetch_add(1, std::memory_order_release);
  }
  nlohmann::ordered_json flow;
  flow["Guid"] = guid;
  if (wires.empty()) {
    flow["Wires"] = nullptr;
  } else {
    flow["Wires"] = nlohmann::ordered_json::array();
    for (const auto& port : wires) flow["Wires"].push_back(port);
  }
  if (auto text = json::WriteOrdered(flow)) (void)messaging::Send("wires", *text);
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

std::optional<Wires> GetWires(std::string_view guid) {
  const KnownNode& k = Known(guid);
  if (!k.wires) return std::nullopt;
  return *k.wires;
}

std::shared_ptr<const Wires> WiresOf(std::string_view guid) { return Known(guid).wires; }

std::optional<std::string> GetNodeType(std::string_view guid) { return Known(guid).type; }

bool IsNodeType(std::string_view guid, std::string_view type) {
  const KnownNode& k = Known(guid);
  return k.type && *k.type == type;
}

NodeMap GetNodeMap() {
  std::shared_lock lock(g_tables_mu);
  return g_node_map;
}

void SetNodeMap(NodeMap nm) {
  std::unique_lock lock(g_tables_mu);
  g_node_map = std::move(nm);
  g_tables_version.fetch_add(1, std::memory_order_release);
}

void UpdateNodeMap(const std::function<void(NodeMap&)>& change) {
  std::unique_lock lock(g_tables_mu);
  change(g_node_map);
  g_tables_version.fetch_add(1, std::memory_order_release);
}

void ClearNodeTables() {
  std::unique_lock lock(g_tables_mu);
  g_node_map.clear();
  g_type_map.clear();
  g_tables_version.fetch_add(1, std::memory_order_release);
}

}  // namespace kv::runtime

// The node registry: factory handlers, node creation and the node and type tables.
#include "runtime/node.h"

#include <algorithm>
#include <mutex>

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

std::mutex g_registered_mu;
std::vector<std::string> g_registered;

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

// Every number decoded as a 64-bit float, as messages are read.
bool AsFloats(int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
  if (event == nlohmann::json::parse_event_t::value && parsed.is_number() && !parsed.is_number_float())
    parsed = parsed.get<double>();
  return true;
}

}  // namespace

std::optional<nlohmann::json> DecodeMessage(std::string_view msg) {
  nlohmann::json j = nlohmann::json::parse(msg, AsFloats, false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

bool IsMessageObject(std::string_view msg) {
  std::size_t i = 0;
  if (msg.starts_with("\xEF\xBB\xBF")) i = 3;  // the parser skips a byte-order mark
  while (i < msg.size() && (msg[i] == ' ' || msg[i] == '\t' || msg[i] == '\n' || msg[i] == '\r')) ++i;
  return i < msg.size() && msg[i] == '{' && nlohmann::json::accept(msg);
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
  auto h = std::make_shared<NodeHandler>(std::string(scope), std::string(guid), std::string(name), std::move(node));
  if (!messaging::ValidNodeId(guid)) {
    LogError("invalid node id " + json::Quote(guid) + ": not subscribed");
    return h;
  }
  auto sub = messaging::Subscribe(h->Subject(), h->Callback());
  if (!sub) {
    LogError(sub.error().text);
    return h;
  }
  h->SetSubscription(std::move(*sub));
  return h;
}

std::optional<Wires> GetWires(std::string_view guid) {
  std::shared_lock lock(g_tables_mu);
  auto it = g_node_map.find(guid);
  if (it == g_node_map.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> GetNodeType(std::string_view guid) {
  std::shared_lock lock(g_tables_mu);
  auto it = g_type_map.find(guid);
  if (it == g_type_map.end()) return std::nullopt;
  return it->second;
}

NodeMap GetNodeMap() {
  std::shared_lock lock(g_tables_mu);
  return g_node_map;
}

void SetNodeMap(NodeMap nm) {
  std::unique_lock lock(g_tables_mu);
  g_node_map = std::move(nm);
}

void UpdateNodeMap(const std::function<void(NodeMap&)>& change) {
  std::unique_lock lock(g_tables_mu);
  change(g_node_map);
}

void ClearNodeTables() {
  std::unique_lock lock(g_tables_mu);
  g_node_map.clear();
  g_type_map.clear();
}

}  // namespace kv::runtime

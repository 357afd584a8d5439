// The run: node and type tables, catch set, scope index and the close sweep.
#include "runtime/run.h"

#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "json/writer.h"
#include "messaging/conn.h"
#include "runtime/events.h"
#include "runtime/log.h"
#include "runtime/node.h"
#include "runtime/runstate.h"

namespace kv::runtime {
namespace {

// Bumped under a run's write lock with every change of its two tables (one counter for all runs, so that a
// thread's copy of one run is never taken for another's).
std::atomic<std::uint64_t> g_tables_version{0};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

// What one thread last read of a node from the tables: every hop asks for the wires of its node and the
// type of the node a message names, from threads that run at once; a shared lock taken for each would
// make them queue on its counter. A thread's copy is good while the tables' version is the same.
struct Run::KnownNode {
  std::shared_ptr<const Wires> wires;  // null: not in the node table
  std::optional<std::string> type;
  bool addressed_as_sender = false;  // the traits of type
};

Run::Run() : catching_(std::make_shared<Catching>()) {
  g_tables_version.fetch_add(1, std::memory_order_release);
}

const Run::KnownNode& Run::Known(std::string_view guid) const {
  struct Cache {
    const Run* run = nullptr;
    std::uint64_t version = ~std::uint64_t{0};
    std::unordered_map<std::string, KnownNode, TextHash, std::equal_to<>> nodes;
  };
  thread_local Cache cache;
  std::uint64_t version = g_tables_version.load(std::memory_order_acquire);
  if (cache.version != version || cache.run != this) {
    cache.nodes.clear();
    cache.version = version;
    cache.run = this;
  }
  auto it = cache.nodes.find(guid);
  if (it != cache.nodes.end()) return it->second;
  KnownNode k;
  {
    std::shared_lock lock(tables_mu_);
    if (auto w = node_map_.find(guid); w != node_map_.end())
      k.wires = std::make_shared<const Wires>(w->second);
    if (auto t = type_map_.find(guid); t != type_map_.end()) k.type = t->second;
  }
  if (k.type) k.addressed_as_sender = TraitsOf(*k.type).addressed_as_sender;
  // A thread that sees many nodes between two changes keeps only so many.
  if (cache.nodes.size() >= 4096) cache.nodes.clear();
  return cache.nodes.emplace(std::string(guid), std::move(k)).first->second;
}

void Run::Changed() { g_tables_version.fetch_add(1, std::memory_order_release); }

void Run::Record(std::string_view guid, const Wires& wires, std::string_view type) {
  std::unique_lock lock(tables_mu_);
  node_map_.insert_or_assign(std::string(guid), wires);
  type_map_.insert_or_assign(std::string(guid), std::string(type));
  Changed();
}

std::optional<Wires> Run::GetWires(std::string_view guid) const {
  const KnownNode& k = Known(guid);
  if (!k.wires) return std::nullopt;
  return *k.wires;
}

std::shared_ptr<const Wires> Run::WiresOf(std::string_view guid) const { return Known(guid).wires; }

std::optional<std::string> Run::GetNodeType(std::string_view guid) const { return Known(guid).type; }

bool Run::IsNodeType(std::string_view guid, std::string_view type) const {
  const KnownNode& k = Known(guid);
  return k.type && *k.type == type;
}

bool Run::AddressedAsSender(std::string_view guid) const { return Known(guid).addressed_as_sender; }

NodeMap Run::GetNodeMap() const {
  std::shared_lock lock(tables_mu_);
  return node_map_;
}

void Run::SetNodeMap(NodeMap nm) {
  std::unique_lock lock(tables_mu_);
  node_map_ = std::move(nm);
  Changed();
}

void Run::UpdateNodeMap(const std::function<void(NodeMap&)>& change) {
  std::unique_lock lock(tables_mu_);
  change(node_map_);
  Changed();
}

void Run::ClearNodeTables() {
  std::unique_lock lock(tables_mu_);
  node_map_.clear();
  type_map_.clear();
  Changed();
}

Result<void> Run::CloseAll() {
  for (const auto& [id, wires] : GetNodeMap()) {
    if (auto r = messaging::Send(id + ".OnClose", ""); !r) return r;
  }
  ClearNodeTables();
  return {};
}

void Run::ResetCatching() {
  auto fresh = std::make_shared<Catching>();
  std::lock_guard lock(catching_mu_);
  catching_ = std::move(fresh);
}

std::shared_ptr<Run::Catching> Run::CatchSet() const {
  std::lock_guard lock(catching_mu_);
  return catching_;
}

void Run::Catch(std::string id) {
  auto c = CatchSet();
  std::lock_guard lock(c->mu);
  c->ids.insert(std::move(id));
}

bool Run::IsCaught(std::string_view id) const {
  auto c = CatchSet();
  std::lock_guard lock(c->mu);
  return c->ids.contains(id);
}

std::set<std::string> Run::Caught() const {
  auto c = CatchSet();
  std::lock_guard lock(c->mu);
  return {c->ids.begin(), c->ids.end()};
}

void Run::SetIndex(std::vector<IndexedNode> index, std::shared_ptr<const void> document) {
  std::lock_guard lock(index_mu_);
  index_ = std::move(index);
  document_ = std::move(document);
}

std::vector<std::string> Run::ScopeNodes(std::string_view scope) const {
  std::lock_guard lock(index_mu_);
  std::vector<std::string> out;
  for (const auto& n : index_) {
    bool match = scope.empty() ? !n.has_scope : (n.scope_is_text && n.scope == scope);
    if (match && n.has_id) out.push_back(n.id);
  }
  return out;
}

Result<std::string> Run::NodeByID(std::string_view id) const {
  std::shared_ptr<const void> document;  // keeps the node alive while it is written
  const nlohmann::ordered_json* node = nullptr;
  {
    std::lock_guard lock(index_mu_);
    for (const auto& n : index_) {
      if (n.has_id && n.id == id) {
        document = document_;
        node = n.node;
        break;
      }
    }
  }
  if (!node) return Fail("Node cannot be found in the flow");
  return json::WriteOrdered(*node).value_or("");
}

void Run::SetFlowHooks(FlowHooks hooks) {
  std::lock_guard lock(hooks_mu_);
  hooks_ = std::move(hooks);
}

FlowHooks Run::Hooks() const {
  std::lock_guard lock(hooks_mu_);
  return hooks_;
}

Run& CurrentRun() {
  static Run run;
  return run;
}

Context::Context() : run_(&CurrentRun()) {}

bool Context::IsCaught(std::string_view id) const { return run_->IsCaught(id); }

void Context::Catch(std::string id) const { run_->Catch(std::move(id)); }

std::vector<std::string> Context::ScopeNodes(std::string_view scope) const { return run_->ScopeNodes(scope); }

void Context::StopFlow() const {
  if (auto stop = run_->Hooks().stop_flow) {
    stop();
    return;
  }
  Stop();
}

std::string Context::FlowID() const {
  auto id = run_->Hooks().flow_id;
  return id ? id() : std::string();
}

Result<nlohmann::ordered_json> Context::ParseDocument(std::string_view text) const {
  auto parse = run_->Hooks().parse_document;
  if (!parse) return Fail("no flow documents can be read here");
  return parse(text);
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
  CurrentRun().Record(guid, wires, type);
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

std::optional<Wires> GetWires(std::string_view guid) { return CurrentRun().GetWires(guid); }

std::shared_ptr<const Wires> WiresOf(std::string_view guid) { return CurrentRun().WiresOf(guid); }

std::optional<std::string> GetNodeType(std::string_view guid) { return CurrentRun().GetNodeType(guid); }

bool IsNodeType(std::string_view guid, std::string_view type) { return CurrentRun().IsNodeType(guid, type); }

NodeMap GetNodeMap() { return CurrentRun().GetNodeMap(); }

void SetNodeMap(NodeMap nm) { CurrentRun().SetNodeMap(std::move(nm)); }

void UpdateNodeMap(const std::function<void(NodeMap&)>& change) { CurrentRun().UpdateNodeMap(change); }

void ClearNodeTables() { CurrentRun().ClearNodeTables(); }

}  // namespace kv::runtime

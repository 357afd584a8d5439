// The state of a run in one place: the node and type tables of the flow's nodes, the set of nodes that catch
// nodes cover, the index of the merged flow's nodes by scope and id, and the close sweep that ends them all.
// The process has one Run (CurrentRun), which every run of a flow fills in turn; nodes see it through the
// narrow view of runtime::Context (node.h). What nodes need of the flow module, which sits above the engine,
// comes through the hooks that module installs (FlowHooks).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv::runtime {

using Wires = std::vector<std::vector<std::string>>;
using NodeMap = std::map<std::string, Wires, std::less<>>;
using TypeMap = std::map<std::string, std::string, std::less<>>;

// One node of the merged flow, as the scope and id queries read it.
struct IndexedNode {
  std::string id;
  bool has_id = false;
  bool has_scope = false;
  bool scope_is_text = false;
  std::string scope;
  const nlohmann::ordered_json* node = nullptr;  // inside the document given with the index
};

// What the flow module does for nodes; installed by it, since the engine does not include it. A hook that
// is not installed does what the flow module would do with nothing set up (see Context).
struct FlowHooks {
  // Stops the running flow as the cloud's "stop" command does (the runtime's Stop, then the plug-ins reset).
  std::function<void()> stop_flow;
  // The id of the flow being loaded or run; empty before the first run.
  std::function<std::string()> flow_id;
  // The JSON value of a flow document's text, with the flow files' bound on nesting.
  std::function<Result<nlohmann::ordered_json>(std::string_view text)> parse_document;
};

class Run {
 public:
  Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The node and type tables, guarded by one lock. Reads go through a per-thread copy that lasts until the
  // tables change, so the message path takes no shared lock.
  void Record(std::string_view guid, const Wires& wires, std::string_view type);
  std::optional<Wires> GetWires(std::string_view guid) const;
  // The same without copying, for the message path: null when the node is not in the table.
  std::shared_ptr<const Wires> WiresOf(std::string_view guid) const;
  std::optional<std::string> GetNodeType(std::string_view guid) const;
  bool IsNodeType(std::string_view guid, std::string_view type) const;
  // Whether the node's type is addressed as its sender (NodeTraits): a message on such a node's subject is
  // handled by every handler subscribed there as addressed to that handler itself. False for a node not
  // in the tables. The type's traits are those registered when the node was first looked up after the
  // tables last changed (traits are given at start-up, before any flow).
  bool AddressedAsSender(std::string_view guid) const;
  NodeMap GetNodeMap() const;
  // Replaces the node table as a whole.
  void SetNodeMap(NodeMap nm);
  // Changes the node table in place under the tables' lock, so that no stop can fall between reading and
  // writing.
  void UpdateNodeMap(const std::function<void(NodeMap&)>& change);
  // Empties both tables.
  void ClearNodeTables();

  // Publishes empty data on "<id>.OnClose" for every node of the node table, in no particular order, then
  // empties both tables. The first close notice that cannot be published is returned at once: the remaining
  // nodes get no notice and the tables stay as they are.
  Result<void> CloseAll();

  // The nodes that catch nodes cover. ResetCatching starts an empty set (every run); a stop leaves it.
  void ResetCatching();
  void Catch(std::string id);
  bool IsCaught(std::string_view id) const;
  std::set<std::string> Caught() const;

  // The merged flow's nodes, in file order, for the queries below (replaced by every run); `document` holds
  // the nodes the index points into.
  void SetIndex(std::vector<IndexedNode> index, std::shared_ptr<const void> document);
  // Ids of the nodes whose "scope" text equals scope, in file order; with an empty scope the nodes without
  // a "scope" member. Before the first index: none.
  std::vector<std::string> ScopeNodes(std::string_view scope) const;
  // The JSON text of the first node whose "id" equals id; "Node cannot be found in the flow" otherwise.
  Result<std::string> NodeByID(std::string_view id) const;

  void SetFlowHooks(FlowHooks hooks);
  FlowHooks Hooks() const;

 private:
  struct KnownNode;
  const KnownNode& Known(std::string_view guid) const;
  void Changed();  // under the tables' write lock

  mutable std::shared_mutex tables_mu_;
  NodeMap node_map_;
  TypeMap type_map_;

  struct Catching {
    mutable std::mutex mu;
    std::set<std::string, std::less<>> ids;
  };
  std::shared_ptr<Catching> CatchSet() const;  // the current set; a reset makes a new one
  mutable std::mutex catching_mu_;
  std::shared_ptr<Catching> catching_;

  mutable std::mutex index_mu_;
  std::vector<IndexedNode> index_;
  std::shared_ptr<const void> document_;

  mutable std::mutex hooks_mu_;
  FlowHooks hooks_;
};

// The process's one run.
Run& CurrentRun();

// Sends the creation request for one node of a flow (the configuration JSON, members sorted, 10 s), then
// records its wires and type in the current run (whether or not it was created) and publishes
// {"Guid","Wires"} on "wires". Blocks for the whole request. When no answer comes (a type nobody serves, a
// factory fault), a console line at level error, copied to the file log, names the node's id, name and type.
void AddNode(std::string_view type, std::string_view guid, const Wires& wires, const nlohmann::json& config);

// The current run's node tables (see Run).
std::optional<Wires> GetWires(std::string_view guid);
std::optional<std::string> GetNodeType(std::string_view guid);
std::shared_ptr<const Wires> WiresOf(std::string_view guid);
bool IsNodeType(std::string_view guid, std::string_view type);
NodeMap GetNodeMap();
// Replaces nodeMap as a whole (the subflow node, when it rewires its end nodes).
void SetNodeMap(NodeMap nm);
void UpdateNodeMap(const std::function<void(NodeMap&)>& change);
// Empties both tables (Stop).
void ClearNodeTables();

}  // namespace kv::runtime

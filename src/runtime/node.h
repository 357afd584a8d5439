// The contract every node type follows and the registry that binds node types to the bus: a type is
// registered under its name (a factory handler on the subject of that name), a node of a flow is created
// by a request on that subject carrying its configuration, and the factory subscribes the instance's
// handler on "<guid>.>". A type's traits, given with its registration, say how the engine treats its
// nodes, so that the engine names no node type. Nodes see the run they belong to through Context (run.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/decode.h"
#include "platform/result.h"
#include "runtime/error.h"
#include "runtime/run.h"

namespace kv::runtime {

// What the engine passes to node operations: a narrow view of the run the node belongs to (no deadline, no
// values, never cancelled). One pointer, cheap to copy; a default Context is a view of the process's run
// (CurrentRun). What comes from the flow module goes through the hooks it installed (FlowHooks); without
// them StopFlow is the runtime's Stop, FlowID is empty and ParseDocument fails.
class Context {
 public:
  Context();
  explicit Context(Run& run) : run_(&run) {}

  // Whether a catch node covers the node.
  bool IsCaught(std::string_view id) const;
  // Enters the node in the set of nodes that catch nodes cover.
  void Catch(std::string id) const;
  // Ids of the merged flow's nodes of a scope, in file order (Run::ScopeNodes).
  std::vector<std::string> ScopeNodes(std::string_view scope) const;
  // Stops the running flow as the cloud's "stop" command does.
  void StopFlow() const;
  // The id of the flow being loaded or run; empty before the first run.
  std::string FlowID() const;
  // The JSON value of a flow document's text (a cached subflow file), bounded in nesting.
  Result<nlohmann::ordered_json> ParseDocument(std::string_view text) const;

 private:
  Run* run_;
};

// The result of OnMessage.
struct Output {
  using List = std::vector<std::optional<std::string>>;
  // monostate: no output, the input passes on unchanged on port 0; string: one message on port 0;
  // List: entry i on port i, absent entries send nothing (a present empty entry is sent as it is).
  std::variant<std::monostate, std::string, List> value;

  static Output None() { return {}; }
  static Output One(std::string msg) { return {std::move(msg)}; }
  static Output Many(List entries) { return {std::move(entries)}; }
  bool is_none() const { return std::holds_alternative<std::monostate>(value); }
};

// A node instance. Messages are the decompressed JSON text of the input message.
class Node {
 public:
  virtual ~Node() = default;
  // Releases what the node holds; called once, when the flow stops. A failure is only logged.
  virtual Outcome<> OnClose(const Context& ctx) = 0;
  virtual Outcome<Output> OnMessage(const Context& ctx, std::string_view msg) = 0;
};

// One per node type: builds the node record from the configuration JSON and registers it with CreateNode.
class NodeFactory {
 public:
  virtual ~NodeFactory() = default;
  virtual Outcome<> OnCreate(const Context& ctx, std::string_view config) = 0;
};

// The first part of every node record.
struct CommonProperties {
  std::string Guid;
  std::string Name;
  float DelayBefore = 0;
  float DelayAfter = 0;
  bool ContinueOnError = false;
  std::string Scope;
};
KV_JSON_RECORD(CommonProperties, KV_FIELD(Guid), KV_FIELD(Name), KV_FIELD(DelayBefore), KV_FIELD(DelayAfter),
               KV_FIELD(ContinueOnError), KV_FIELD(Scope))

// Decodes a node configuration into its record; any failure is `<code>` "Config parse error". The code is
// the type's creation code, e.g. "Core.Excel.Open.ErrOnCreate".
template <class T>
Outcome<T> DecodeConfig(std::string_view config, std::string_view code) {
  T rec{};
  if (!json::Decode(config, rec)) return Failed(std::string(code), "Config parse error");
  return rec;
}

// Decodes message text as a JSON object with every number as a 64-bit float (as the nodes read messages),
// except numbers a float cannot carry, which keep their text (json/number.h); nullopt when the text is not
// a JSON object or nests deeper than json::kMaxDepth (so a node answers such a message with its "Message
// parse error").
std::optional<nlohmann::json> DecodeMessage(std::string_view msg);
// Whether DecodeMessage would succeed, without building the value (about twice as fast).
bool IsMessageObject(std::string_view msg);

class NodeHandler;

// How the engine treats the nodes of a type, given when the type is registered (the engine names no node
// type). A type nobody declared, such as a plug-in's, has the defaults.
struct NodeTraits {
  bool skipped = false;       // the flow service creates no node of the type (notes in the designer)
  bool created_last = false;  // created after every other node of the flow, in file order
  // A message on the subject of such a node is handled by every handler subscribed there as addressed to
  // that handler itself (a go-to node: the labels that subscribe its subject run as themselves).
  bool addressed_as_sender = false;

  bool operator==(const NodeTraits&) const = default;
};

// Subscribes the factory's handler on the subject `name` and keeps the type's traits; a failure is one
// console line at level error. A name registered before is refused with a console line at level error (a
// programming error, seen at start-up); the first registration and its traits stay.
void RegisterNode(std::string_view name, std::shared_ptr<NodeFactory> factory, NodeTraits traits = {});
// The traits of a type the robot serves no factory for (it never creates such nodes); the type does not
// join RegisteredNodeTypes. A later declaration replaces an earlier one.
void DeclareNodeTraits(std::string_view name, NodeTraits traits);
// The traits given for a type by RegisterNode or DeclareNodeTraits; the defaults for any other.
NodeTraits TraitsOf(std::string_view type);
// The names given to RegisterNode so far, in registration order.
std::vector<std::string> RegisteredNodeTypes();
// The factory registered under `name` (the first one); null for a name never registered.
std::shared_ptr<NodeFactory> RegisteredFactory(std::string_view name);

// Makes the node's handler and subscribes it on "<guid>.>". A guid that is not a plain token, or a failed
// subscription, gives one console line at level error and a handler without subscription.
std::shared_ptr<NodeHandler> CreateNode(std::string_view scope, std::string_view guid, std::string_view name,
                                        std::shared_ptr<Node> node);

// Makes every stretch of messages dropped because a node's queue is full (it cannot keep up with what is
// sent to it) a console line at level error, copied to the file log: one when the dropping begins and one
// with how many were dropped when it ends. Installed once at start-up.
void ReportDroppedMessages();

}  // namespace kv::runtime

// The flow file as the run sees it: the nodes to create, in file order, and the variables to fill. The same
// format serves the main flow and the subflow files of the cache.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "runtime/node.h"

namespace kv::flow {

struct Node {
  std::string Id;
  std::string Type;
  std::string Version;  // "version", or "model"."version"
  std::string Name;     // "model"."name" only; a top-level "name" stays in Config
  // Every other member of the node object, plus "guid" holding the id (absent when the node has no id).
  // Numbers are 64-bit floats.
  nlohmann::json Config = nlohmann::json::object();
  runtime::Wires Wires;  // one list of target ids per output port, port 0 first
};

struct Variable {
  std::string Name;
  std::string Type;
  std::string Scope;
  std::string ScopeID;
  nlohmann::json Value;  // null when the file gives none; numbers as 64-bit floats
};

struct FlowProject {
  std::vector<Node> Nodes;
  std::vector<Variable> Variables;

  // Appends the nodes and variables of the flow text, in file order.
  //   - text that is not JSON: the decoder's error, nothing appended;
  //   - no "nodes", or "nodes": null: success with nothing appended ("variables" is not read then);
  //   - a value of the wrong kind (nodes not an array, a node or variable not an object, "id", "type",
  //     "version" not text, "model" not an object with text "name" and "version", "wires" not an array of
  //     arrays of text, a variable's "name", "type", "scope" or "scopeId" missing or not text): an error
  //     naming the element and key, nothing appended.
  // With both "version" and "model"."version", the one written later in the node object wins.
  Result<void> Parse(std::string_view text);
  // Parse for a document already read (members in document order).
  Result<void> Load(const nlohmann::ordered_json& doc);
};

}  // namespace kv::flow

// Parsing the flow file into nodes and variables.
#include "flow/project.h"

#include <fmt/format.h>

#include "flow/document.h"
#include "runtime/variables.h"

namespace kv::flow {
namespace {

using Doc = nlohmann::ordered_json;

// Supplies the last words of Wrong's messages, article included. The library tags signed, unsigned
// and float numbers separately, and all three fall to the default branch.
std::string KindOf(const Doc& v) {
  switch (v.type()) {
    case Doc::value_t::null:
      return "null";
    case Doc::value_t::boolean:
      return "a boolean";
    case Doc::value_t::string:
      return "a text";
    case Doc::value_t::array:
      return "an array";
    case Doc::value_t::object:
      return "an object";
    default:
      return "a number";
  }
}

// The std::unexpected result converts to whichever Result the caller returns, so a check can end
// with "return Wrong(...)". The where text brings its own colon: an "id" of 5 in the second node
// gives: flow: node 1: "id" must be a text, not a number.
std::unexpected<Failure> Wrong(std::string_view where, std::string_view key, std::string_view want,
                               const Doc& v) {
  return Fail(fmt::format("flow: {} \"{}\" must be {}, not {}", where, key, want, KindOf(v)));
}

// Nothing is converted: a version written as the number 1.0 is refused, not turned into "1.0". The
// kind is tested first because get<std::string>() throws on any other kind, while this parser
// reports through Result.
Result<std::string> Text(const Doc& v, std::string_view where, std::string_view key) {
  if (!v.is_string()) return Wrong(where, key, "a text", v);
  return v.get<std::string>();
}

// A value as node configurations and variables hold it: every number a 64-bit float.
nlohmann::json Loaded(const Doc& v) { return runtime::LoadedValue(nlohmann::json(v)); }

Result<Node> ParseNode(const Doc& obj, std::size_t index) {
  std::string where = fmt::format("node {}:", index);
  if (!obj.is_object())
    return Fail(fmt::format("flow: node {} must be an object, not {}", index, KindOf(obj)));
  Node n;
  // Members come in document order, which decides between the two version forms: "version": "1"
  // followed by a model with version "2" leaves "2", and the reverse order leaves "1".
  for (const auto& [key, value] : obj.items()) {
    if (key == "id") {
      auto id = Text(value, where, key);
      if (!id) return std::unexpected(id.error());
      n.Id = *id;
      n.Config["guid"] = n.Id;
    } else if (key == "type") {
      auto t = Text(value, where, key);
      if (!t) return std::unexpected(t.error());
      n.Type = *t;
    } else if (key == "version") {
      auto v = Text(value, where, key);
      if (!v) return std::unexpected(v.error());
      n.Version = *v;
    } else if (key == "model") {
      if (!value.is_object()) return Wrong(where, key, "an object", value);
      // A find that misses returns end(), which must be ruled out before the iterator is read.
      // Members of "model" other than these two are dropped and do not reach Config.
      auto name = value.find("name");
      auto version = value.find("version");
      if (name == value.end() || !name->is_string())
        return Fail(fmt::format("flow: {} \"model\" must have a text \"name\"", where));
      if (version == value.end() || !version->is_string())
        return Fail(fmt::format("flow: {} \"model\" must have a text \"version\"", where));
      n.Name = name->get<std::string>();
      n.Version = version->get<std::string>();
    } else if (key == "wires") {
      if (!value.is_array()) return Wrong(where, key, "an array of arrays of text", value);
      // An empty inner list still adds an entry, so the ports after it keep their numbers: [[],
      // ["b"]] sends port 1, not port 0, to b.
      for (const auto& port : value) {
        if (!port.is_array()) return Wrong(where, key, "an array of arrays of text", value);
        std::vector<std::string> targets;
        for (const auto& t : port) {
          if (!t.is_string()) return Wrong(where, key, "an array of arrays of text", value);
          targets.push_back(t.get<std::string>());
        }
        n.Wires.push_back(std::move(targets));
      }
    } else if (key != "guid" || !obj.contains("id")) {
      // The node's own "guid" never overrides the id.
      n.Config[key] = Loaded(value);
    }
  }
  return n;
}

// The four texts are required and "value" is optional; other members are ignored. Problems are
// found in the order of the table below, not in file order.
Result<Variable> ParseVariable(const Doc& obj, std::size_t index) {
  std::string where = fmt::format("variable {}:", index);
  if (!obj.is_object())
    return Fail(fmt::format("flow: variable {} must be an object, not {}", index, KindOf(obj)));
  Variable v;
  struct Want {
    const char* key;
    std::string* out;
  } wants[] = {{"name", &v.Name}, {"type", &v.Type}, {"scope", &v.Scope}, {"scopeId", &v.ScopeID}};
  for (const auto& w : wants) {
    auto it = obj.find(w.key);
    if (it == obj.end()) return Fail(fmt::format("flow: {} \"{}\" is missing", where, w.key));
    auto t = Text(*it, where, w.key);
    if (!t) return std::unexpected(t.error());
    *w.out = *t;
  }
  // Without "value" the field keeps its default, JSON null.
  if (auto it = obj.find("value"); it != obj.end()) v.Value = Loaded(*it);
  return v;
}

}  // namespace

Result<void> FlowProject::Parse(std::string_view text) {
  auto doc = ParseDocument(text);
  if (!doc) return std::unexpected(doc.error());
  return Load(*doc);
}

Result<void> FlowProject::Load(const Doc& doc) {
  if (!doc.is_object()) return Fail(fmt::format("flow: the flow must be an object, not {}", KindOf(doc)));
  auto nodes_it = doc.find("nodes");
  if (nodes_it == doc.end() || nodes_it->is_null()) return {};
  if (!nodes_it->is_array()) return Wrong("the flow:", "nodes", "an array", *nodes_it);

  // Both lists are built in locals, so a refusal at a late element, say the second variable,
  // leaves the project's own lists as they were.
  std::vector<Node> nodes;
  for (std::size_t i = 0; i < nodes_it->size(); ++i) {
    auto n = ParseNode((*nodes_it)[i], i);
    if (!n) return std::unexpected(n.error());
    nodes.push_back(std::move(*n));
  }
  std::vector<Variable> vars;
  if (auto vars_it = doc.find("variables"); vars_it != doc.end() && !vars_it->is_null()) {
    if (!vars_it->is_array()) return Wrong("the flow:", "variables", "an array", *vars_it);
    for (std::size_t i = 0; i < vars_it->size(); ++i) {
      auto v = ParseVariable((*vars_it)[i], i);
      if (!v) return std::unexpected(v.error());
      vars.push_back(std::move(*v));
    }
  }
  // Nothing is refused from here on, which is why the members are touched only now.
  for (auto& n : nodes) Nodes.push_back(std::move(n));
  for (auto& v : vars) Variables.push_back(std::move(v));
  return {};
}

}  // namespace kv::flow

// Tree operations of the converter.
#include "lib/xml2json/node.h"

#include <utility>

namespace kv::lib::xml2json {

void Node::AddChild(std::string_view label, Node node) {
  // The map's transparent comparator lets find take the string_view itself, so a key string is
  // built only for a new label.
  auto it = Children.find(label);
  if (it == Children.end()) it = Children.emplace(std::string(label), std::vector<Node>{}).first;
  it->second.push_back(std::move(node));
}

const Node* Node::GetChild(std::string_view path) const {
  const Node* n = this;
  while (true) {
    auto dot = path.find('.');
    std::string_view part = path.substr(0, dot);
    auto it = n->Children.find(part);
    if (it == n->Children.end() || it->second.empty()) return nullptr;
    n = &it->second.front();
    // With no dot left, substr took the rest of the path as the last label. "a.b" steps through
    // "a" and returns at "b"; "a." goes on with an empty label and finds nothing.
    if (dot == std::string_view::npos) return n;
    path.remove_prefix(dot + 1);
  }
}

Node* Node::GetChild(std::string_view path) {
  return const_cast<Node*>(static_cast<const Node*>(this)->GetChild(path));
}

}  // namespace kv::lib::xml2json

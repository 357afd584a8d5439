// The tree the XML is read into before it is written as JSON: each node has a text and, per child label,
// the list of its children in document order.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kv::lib::xml2json {

struct Node {
  // Label -> children in document order. Labels are written in the map's order (sorted); only the
  // content member's first place in an object is fixed.
  std::map<std::string, std::vector<Node>, std::less<>> Children;
  // The element's text (trimmed), or an attribute's value.
  std::string Data;
  // Every label of this node is written as an array, also with one child.
  bool ChildrenAlwaysAsArray = false;

  // Appends node to the list of label.
  void AddChild(std::string_view label, Node node);
  // Whether the node has at least one child.
  bool IsComplex() const { return !Children.empty(); }
  // The node a dotted path reaches, taking the first child of each label; nullptr as soon as a part is
  // missing. The empty path reaches nothing (no label is empty).
  const Node* GetChild(std::string_view path) const;
  Node* GetChild(std::string_view path);
};

}  // namespace kv::lib::xml2json

// Tree operations: children collect per label in order, paths take the first child of each label.
#include "lib/xml2json/node.h"

#include <gtest/gtest.h>

namespace kv::lib::xml2json {
namespace {

Node Leaf(std::string data) {
  Node n;
  n.Data = std::move(data);
  return n;
}

TEST(NodeTest, PathsTakeTheFirstChildOfEachLabel) {
  Node root;
  EXPECT_FALSE(root.IsComplex());
  Node a;
  Node b1 = Leaf("first");
  b1.AddChild("c", Leaf("deep"));
  a.AddChild("b", std::move(b1));
  a.AddChild("b", Leaf("second"));
  root.AddChild("a", std::move(a));
  ASSERT_TRUE(root.IsComplex());
  ASSERT_EQ(root.Children.at("a").front().Children.at("b").size(), 2u);

  struct Case {
    std::string_view path;
    const char* data;  // nullptr: reaches nothing
  } cases[] = {
      {"a.b", "first"},     {"a.b.c", "deep"}, {"a", ""},       {"a.x", nullptr},
      {"a.b.c.d", nullptr}, {"", nullptr},     {"a.", nullptr}, {".a", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const Node* n = root.GetChild(c.path);
    if (c.data == nullptr) {
      EXPECT_EQ(n, nullptr);
      continue;
    }
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Data, c.data);
  }
}

}  // namespace
}  // namespace kv::lib::xml2json

// The library's full registration list, in order.
#include "nodes/init.h"

#include <gtest/gtest.h>

#include "runtime/node.h"

namespace kv::nodes {
namespace {

TEST(NodesInitTest, RegistersEveryBuiltTypeInLibraryOrder) {
  Init();
  EXPECT_EQ(runtime::RegisteredNodeTypes(), (std::vector<std::string>{"inject", "timer", "debug", "sleep", "vault-get-item"}));
}

}  // namespace
}  // namespace kv::nodes

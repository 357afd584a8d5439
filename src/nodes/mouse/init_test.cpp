// The package's registration list.
#include "nodes/mouse/init.h"

#include <gtest/gtest.h>

#include "runtime/node.h"
#include "runtime/testing/test_nodes.h"

namespace kv::nodes::mouse {
namespace {

TEST(MouseInitTest, RegistersItsTypesInOrder) {
  runtime::testing::LogCapture quiet;  // without a bus each registration logs its failed subscription
  Init();
  EXPECT_EQ(runtime::RegisteredNodeTypes(),
            (std::vector<std::string>{"mouse-click", "mouse-drag", "mouse-hover", "mouse-scroll"}));
}

}  // namespace
}  // namespace kv::nodes::mouse

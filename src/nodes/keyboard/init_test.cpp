// The package's registration list.
#include "nodes/keyboard/init.h"

#include <gtest/gtest.h>

#include "runtime/node.h"
#include "runtime/testing/test_nodes.h"

namespace kv::nodes::keyboard {
namespace {

TEST(KeyboardInitTest, RegistersItsTypesInOrder) {
  runtime::testing::LogCapture quiet;  // without a bus each registration logs its failed subscription
  Init();
  EXPECT_EQ(runtime::RegisteredNodeTypes(),
            (std::vector<std::string>{"keyboard-sendkeys", "keyboard-typetext"}));
}

}  // namespace
}  // namespace kv::nodes::keyboard

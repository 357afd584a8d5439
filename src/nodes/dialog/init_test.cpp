// The package's registration list.
#include "nodes/dialog/init.h"

#include <gtest/gtest.h>

#include "runtime/node.h"

namespace kv::nodes::dialog {
namespace {

TEST(DialogInitTest, RegistersItsTypesInOrder) {
  // Without a bus connection each registration logs its failed subscription; the list is kept anyway.
  Init();
  EXPECT_EQ(runtime::RegisteredNodeTypes(),
            (std::vector<std::string>{"dialog-message-box", "dialog-input-box"}));
}

}  // namespace
}  // namespace kv::nodes::dialog

// The package's registration list.
#include "nodes/clipboard/init.h"

#include <gtest/gtest.h>

#include "runtime/node.h"

namespace kv::nodes::clipboard {
namespace {

TEST(ClipboardInitTest, RegistersItsTypesInOrder) {
  // Without a bus connection each registration logs its failed subscription; the list is kept anyway.
  Init();
  EXPECT_EQ(runtime::RegisteredNodeTypes(), (std::vector<std::string>{"clipboard-get", "clipboard-set"}));
}

}  // namespace
}  // namespace kv::nodes::clipboard

// The package's registration list.
#include "nodes/programming/init.h"

#include <gtest/gtest.h>

#include "runtime/node.h"

namespace kv::nodes::programming {
namespace {

TEST(ProgrammingInitTest, RegistersItsTypesInOrder) {
  // Without a bus connection each registration logs its failed subscription; the list is kept anyway.
  Init();
  EXPECT_EQ(runtime::RegisteredNodeTypes(), (std::vector<std::string>{"debug", "sleep", "function", "switch",
                                                                      "loop", "Core.Programming.XmlToJson"}));
}

}  // namespace
}  // namespace kv::nodes::programming

// The package's registration list.
#include "nodes/flow/init.h"

#include <gtest/gtest.h>

#include "runtime/node.h"

namespace kv::nodes::flow {
namespace {

TEST(FlowInitTest, RegistersItsTypesInOrder) {
  // Without a bus connection each registration logs its failed subscription; the list is kept anyway.
  Init();
  EXPECT_EQ(runtime::RegisteredNodeTypes(),
            (std::vector<std::string>{"flow-log", "flow-stop", "flow-subflow", "Core.Flow.Begin",
                                      "Core.Flow.End", "Core.Flow.GoTo", "Core.Flow.Label"}));
}

}  // namespace
}  // namespace kv::nodes::flow

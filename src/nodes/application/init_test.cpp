// The package's registration list.
#include "nodes/application/init.h"

#include <gtest/gtest.h>

#include "runtime/node.h"

namespace kv::nodes::application {
namespace {

TEST(ApplicationInitTest, RegistersItsTypesInOrder) {
  // Without a bus connection each registration logs its failed subscription; the list is kept anyway.
  Init();
  EXPECT_EQ(runtime::RegisteredNodeTypes(),
            (std::vector<std::string>{"application-start-process", "application-kill-process",
                                      "application-get-processes"}));
}

}  // namespace
}  // namespace kv::nodes::application

// The package's registration list.
#include "nodes/trigger/init.h"

#include <gtest/gtest.h>

#include "nodes/trigger/test_flow.h"

namespace kv::nodes::trigger {
namespace {

TEST(TriggerInitTest, RegistersItsTypesInOrder) {
  testing::RegisterOnce();  // the trigger types come before the engine's test types
  auto names = runtime::RegisteredNodeTypes();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"inject", "timer", "catch"}));
}

}  // namespace
}  // namespace kv::nodes::trigger

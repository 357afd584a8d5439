// The package's registration list.
#include "nodes/cognitive/init.h"

#include <gtest/gtest.h>

#include "runtime/node.h"

namespace kv::nodes::cognitive {
namespace {

TEST(CognitiveInitTest, RegistersItsTypesInOrder) {
  // Without a bus connection each registration logs its failed subscription; the list is kept anyway.
  Init();
  EXPECT_EQ(runtime::RegisteredNodeTypes(),
            (std::vector<std::string>{"text-translate", "detect-intent", "text-analyze", "text-to-speech",
                                      "speech-to-text"}));
}

}  // namespace
}  // namespace kv::nodes::cognitive

// The package's registration list.
#include "nodes/assistant/init.h"

#include <gtest/gtest.h>

#include "runtime/node.h"

namespace kv::nodes::assistant {
namespace {

TEST(AssistantInitTest, RegistersItsTypesInOrder) {
  // Without a bus connection each registration logs its failed subscription; the list is kept anyway.
  Init();
  EXPECT_EQ(runtime::RegisteredNodeTypes(),
            (std::vector<std::string>{"chat-in", "chat-out", "chat-message", "Core.Assistant.ChatUpload"}));
}

}  // namespace
}  // namespace kv::nodes::assistant

// The Slack package's registration list, in its order.
#include "nodes/assistant/init.h"

#include <memory>

#include "nodes/assistant/chat_in.h"
#include "nodes/assistant/chat_message.h"
#include "nodes/assistant/chat_out.h"
#include "nodes/assistant/chat_upload.h"
#include "runtime/node.h"

namespace kv::nodes::assistant {

void Init() {
  runtime::RegisterNode("chat-in", std::make_shared<ChatInNodeFactory>());
  runtime::RegisterNode("chat-out", std::make_shared<ChatOutNodeFactory>());
  runtime::RegisterNode("chat-message", std::make_shared<ChatMessageNodeFactory>());
  runtime::RegisterNode("Core.Assistant.ChatUpload", std::make_shared<ChatUploadNodeFactory>());
}

}  // namespace kv::nodes::assistant

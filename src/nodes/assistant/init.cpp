// The Slack package's registration list, in its order.
#include "nodes/assistant/init.h"

#include <memory>

#include "nodes/assistant/chat_in.h"
#include "nodes/assistant/chat_message.h"
#include "nodes/assistant/chat_out.h"
#include "nodes/assistant/chat_upload.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::assistant {

// Registers the package's node types, each with a factory for its worker class, under the names by
// which a flow adds them; init_test compares the whole list, so a changed name or order must be
// changed there too.
void Init() {
  runtime::RegisterNode("chat-in", runtime::MakeFactory<ChatInNode>());
  runtime::RegisterNode("chat-out", runtime::MakeFactory<ChatOutNode>());
  runtime::RegisterNode("chat-message", runtime::MakeFactory<ChatMessageNode>());
  runtime::RegisterNode("Core.Assistant.ChatUpload", runtime::MakeFactory<ChatUploadNode>());
}

}  // namespace kv::nodes::assistant

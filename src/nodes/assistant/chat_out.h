// The "chat-out" node type: hands the reply text to the Slack conversation the message came from.
#pragma once

#include <optional>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::assistant {

struct ChatOutNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InText;
};
KV_JSON_RECORD(ChatOutNodeConfig, KV_EMBED(Common), KV_FIELD(InText))

// Fails "Core.Assistant.ChatOut.ErrText" for an empty reply and "...ErrConversation" "Conversation not
// found" for a message without a pending conversation (also a second answer to the same one). Never waits.
class ChatOutNode : public runtime::Worker<ChatOutNode, ChatOutNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Assistant.ChatOut.ErrOnCreate",
                                     "Core.Assistant.ChatOut.OnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::assistant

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
class ChatOutNode : public runtime::WorkerNode {
 public:
  explicit ChatOutNode(ChatOutNodeConfig config)
      : WorkerNode(config.Common, "Core.Assistant.ChatOut.OnMessage", "Core.Assistant.ChatOut.OnMessage"),
        config_(std::move(config)) {}

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  ChatOutNodeConfig config_;
};

class ChatOutNodeFactory : public runtime::RecordFactory<ChatOutNode, ChatOutNodeConfig> {
 public:
  ChatOutNodeFactory() : RecordFactory("Core.Assistant.ChatOut.ErrOnCreate") {}
};

}  // namespace kv::nodes::assistant

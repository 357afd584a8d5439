// The reply node's behaviour.
#include "nodes/assistant/chat_out.h"

#include "nodes/assistant/conversations.h"
#include "runtime/value.h"

namespace kv::nodes::assistant {

// Takes the reply text from the raw message, finds the pending conversation by the message's
// string "id" and puts the text into its channel, where the waiting side picks it up.
runtime::Outcome<runtime::Reply> ChatOutNode::Work(const runtime::Context&, std::string_view raw,
                                                   nlohmann::json& msg) {
  auto text = runtime::GetStringValue(raw, config_.InText);
  if (!text) return std::unexpected(text.error());
  if (text->empty()) return runtime::Failed("Core.Assistant.ChatOut.ErrText", "Input text is empty");
  auto id = msg.find("id");
  std::shared_ptr<ReplyChannel> ch;
  if (id != msg.end() && id->is_string()) ch = FindResponseChannel(id->get<std::string>());
  // Put also refuses a channel that was answered or closed, so those cases report the same error
  // as an unknown id.
  if (!ch || !ch->Put(std::move(*text))) {
    return runtime::Failed("Core.Assistant.ChatOut.ErrConversation", "Conversation not found");
  }
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::assistant

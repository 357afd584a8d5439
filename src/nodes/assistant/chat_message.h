// The "chat-message" node type: posts a text to a Slack channel under a chosen user name and icon.
#pragma once

#include <optional>
#include <string>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"
#include "session/credentials.h"

namespace kv::nodes::assistant {

struct ChatMessageNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InText;
  std::optional<runtime::Var> InChannelName;
  std::optional<runtime::Var> InUsername;
  std::optional<runtime::Var> InIconUrl;
  std::string OptApplication;
  std::optional<session::Credentials> OptCredentials;
};
KV_JSON_RECORD(ChatMessageNodeConfig, KV_EMBED(Common), KV_FIELD(InText), KV_FIELD(InChannelName),
               KV_FIELD(InUsername), KV_FIELD(InIconUrl), KV_FIELD(OptApplication), KV_FIELD(OptCredentials))

// The chat.postMessage request body; "icon_url" is sent even when empty.
struct Message {
  std::string Channel;
  std::string Text;
  std::string Username;
  std::string IconURL;
};
KV_JSON_RECORD(Message, KV_NAMED(Channel, "channel"), KV_NAMED(Text, "text"), KV_NAMED(Username, "username"),
               KV_NAMED(IconURL, "icon_url"))

// Posts one message; the failure's text is the transport's or, for a refusal, Slack's "error" value.
Result<void> notifySlack(const std::string& token, const std::string& channel, const std::string& text,
                         const std::string& username, const std::string& iconUrl);

// The input passes on unchanged.
class ChatMessageNode : public runtime::Worker<ChatMessageNode, ChatMessageNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Asistant.ChatMessage.ErrOnCreate",
                                     "Core.Asistant.ChatMessage.OnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

// The token of an API key or token item; nullopt for any failure or another kind of item.
std::optional<std::string> SlackToken(const session::Credentials& ref);

}  // namespace kv::nodes::assistant

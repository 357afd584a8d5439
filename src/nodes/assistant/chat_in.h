// The "chat-in" node type: the trigger of Slack conversations. Its node passes messages on unchanged and,
// at flow stop, ends every pending conversation of the package.
#pragma once

#include <optional>
#include <string>

#include "json/decode.h"
#include "runtime/credentials.h"
#include "runtime/node.h"
#include "runtime/var.h"

namespace kv::nodes::assistant {

struct ChatInNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> OutText;
  std::optional<runtime::Var> OutChannelId;
  std::optional<runtime::Var> OutUserId;
  std::string OptApplication;
  std::optional<runtime::Credentials> OptCredentials;
};
KV_JSON_RECORD(ChatInNodeConfig, KV_EMBED(Common), KV_FIELD(OutText), KV_FIELD(OutChannelId),
               KV_FIELD(OutUserId), KV_FIELD(OptApplication), KV_FIELD(OptCredentials))

class ChatInNode : public runtime::Node {
 public:
  explicit ChatInNode(ChatInNodeConfig config) : config_(std::move(config)) {}
  // Waits DelayBefore and DelayAfter; the message is not decoded and passes on unchanged.
  runtime::Outcome<runtime::Output> OnMessage(const runtime::Context& ctx, std::string_view msg) override;
  // Ends every pending conversation (without reply).
  runtime::Outcome<> OnClose(const runtime::Context& ctx) override;

 private:
  ChatInNodeConfig config_;
};

class ChatInNodeFactory : public runtime::NodeFactory {
 public:
  runtime::Outcome<> OnCreate(const runtime::Context& ctx, std::string_view config) override;
};

}  // namespace kv::nodes::assistant

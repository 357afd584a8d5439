// The "chat-in" node type: the trigger of Slack conversations. With OptApplication "slack" its factory
// starts the node's real-time listener, which turns each message addressed to the bot into a flow message
// that waits for chat-out's reply. The node passes messages on unchanged and, at flow stop, closes its
// connection and ends every pending conversation of the package.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "json/decode.h"
#include "nodes/assistant/slack_bot.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"
#include "session/credentials.h"

namespace kv::nodes::assistant {

struct ChatInNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> OutText;
  std::optional<runtime::Var> OutChannelId;
  std::optional<runtime::Var> OutUserId;
  std::string OptApplication;
  std::optional<session::Credentials> OptCredentials;
};
KV_JSON_RECORD(ChatInNodeConfig, KV_EMBED(Common), KV_FIELD(OutText), KV_FIELD(OutChannelId),
               KV_FIELD(OutUserId), KV_FIELD(OptApplication), KV_FIELD(OptCredentials))

// How long a conversation waits for its reply before it is given up (with an error line); 10 minutes
// unless set. Safe from any thread.
std::chrono::milliseconds ReplyTimeout();
void SetReplyTimeout(std::chrono::milliseconds limit);

class ChatInNode : public runtime::Node {
 public:
  using Record = ChatInNodeConfig;
  explicit ChatInNode(ChatInNodeConfig config);
  static runtime::NodeCodes Codes() { return {.create = "Core.Assistant.ChatIn.ErrOnCreate"}; }
  // Starts listening once the node is subscribed, so that no early Slack message is published to nobody.
  static runtime::Outcome<> Started(const std::shared_ptr<ChatInNode>& node,
                                    const std::shared_ptr<runtime::NodeHandler>& handler,
                                    const runtime::Context& ctx);
  // Waits DelayBefore and DelayAfter; the message is not decoded and passes on unchanged.
  runtime::Outcome<runtime::Output> OnMessage(const runtime::Context& ctx, std::string_view msg) override;
  // Closes the node's Slack connection, then ends every pending conversation (without reply).
  runtime::Outcome<> OnClose(const runtime::Context& ctx) override;

  // Starts listenSlack on a task of its own; only once, and only for OptApplication "slack".
  void StartListening();

 private:
  std::shared_ptr<const ChatInNodeConfig> config_;
  std::atomic<bool> started_{false};
  std::shared_ptr<SlackBot> bot_;  // set once at construction ("slack" only), so OnClose never races it
};

// The listener: credentials, connection, listening. A failure that ends it is returned and also written
// as an error line (console and file log); the node then receives nothing more in this run.
runtime::Outcome<> listenSlack(std::shared_ptr<const ChatInNodeConfig> config, std::shared_ptr<SlackBot> bot);

}  // namespace kv::nodes::assistant

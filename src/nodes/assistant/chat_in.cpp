// The conversation trigger's node, factory and listener.
#include "nodes/assistant/chat_in.h"

#include <memory>
#include <mutex>
#include <thread>

#include "nodes/assistant/chat_message.h"
#include "nodes/assistant/conversations.h"
#include "runtime/handler.h"
#include "runtime/log.h"
#include "runtime/runstate.h"
#include "runtime/value.h"
#include "utils/id.h"

namespace kv::nodes::assistant {
namespace {

// Carries Slack conversations through the flow on detached threads: one listens for the node, and
// one per heard message publishes a flow message and blocks until a reply, a close or the timeout.
// The reply finds its way back through a channel registered under the flow message's id. Both
// kinds of thread hold their own shared pointers to configuration and bot, so neither depends on
// the node object staying alive. This mutex guards only the timeout below.
std::mutex g_timeout_mu;
std::chrono::milliseconds g_timeout{std::chrono::minutes(10)};

void Report(const ChatInNodeConfig& cfg, const std::string& what) {
  runtime::LogError("chat-in \"" + cfg.Common.Name + "\": " + what);
}

// One matched Slack message: its flow message, its pending entry, the wait and the reply.
void Converse(std::shared_ptr<const ChatInNodeConfig> cfg, std::shared_ptr<SlackBot> bot, Heard h) {
  if (h.kind == Heard::Kind::kHelp) {
    if (auto r = bot->Reply(h.channel, h.user, HelpText()); !r && !bot->Closed())
      Report(*cfg, "help reply not sent: " + r.error().text);
    return;
  }
  // A message without text starts no conversation.
  if (h.text.empty()) return;
  std::string id = utils::NewId();
  auto ch = std::make_shared<ReplyChannel>();
  nlohmann::json msg = {{"id", id}};
  // An output that can't be set drops the message before its channel is registered, so there is no
  // entry to remove.
  for (auto [var, value] : {std::pair{&cfg->OutText, &h.text}, std::pair{&cfg->OutUserId, &h.user},
                            std::pair{&cfg->OutChannelId, &h.channel}}) {
    if (auto r = runtime::SetStringValue(msg, *var, *value); !r) {
      Report(*cfg, "Slack message dropped: " + r.error().Message);
      return;
    }
  }
  // Has to come before EmitInput, or a quick flow could answer before there is a channel to answer
  // on.
  PutResponseChannel(id, ch);
  if (bot->Closed()) ch->Close();  // the flow stopped meanwhile: no conversation of a stopped run waits
  if (auto r = runtime::EmitInput(cfg->Common.Guid, msg); !r)
    Report(*cfg, "Slack message not passed to the flow: " + r.error().text);
  bool timed_out = false;
  // A closed channel and a timeout both come back without a reply; the flag tells them apart, so
  // that a flow stop logs no error.
  auto reply = ch->WaitFor(ReplyTimeout(), &timed_out);
  RemoveResponseChannel(id, ch);
  if (timed_out) Report(*cfg, "Slack conversation " + id + " got no reply in time");
  if (!reply) return;
  if (auto r = bot->Reply(h.channel, h.user, *reply); !r)
    Report(*cfg, "Slack reply of conversation " + id + " not sent: " + r.error().text);
}

}  // namespace

std::chrono::milliseconds ReplyTimeout() {
  std::lock_guard lock(g_timeout_mu);
  return g_timeout;
}

// A conversation that is already waiting keeps the limit it read; later ones get the new value.
void SetReplyTimeout(std::chrono::milliseconds limit) {
  std::lock_guard lock(g_timeout_mu);
  g_timeout = limit;
}

runtime::Outcome<> listenSlack(std::shared_ptr<const ChatInNodeConfig> cfg, std::shared_ptr<SlackBot> bot) {
  auto fail = [&](std::string code, std::string text) -> runtime::Outcome<> {
    if (bot->Closed()) return {};  // closed at flow stop: nothing went wrong
    Report(*cfg, "Slack listener ended: " + text);
    return runtime::Failed(std::move(code), std::move(text));
  };
  std::optional<std::string> token;
  // Absent credentials and an unreadable item both leave the token empty and end in the same
  // error.
  if (cfg->OptCredentials) token = SlackToken(*cfg->OptCredentials);
  if (!token) return fail("Core.Assistant.ChatIn.ErrCredentials", "Credentials parse error");
  if (auto r = bot->Connect(*token); !r) return fail("Core.Assistant.ChatIn.ErrConnect", r.error().text);
  // Converse may block for minutes, so it gets its own thread and the listener can go on hearing
  // messages.
  auto heard = [cfg, bot](Heard h) { std::thread(Converse, cfg, bot, std::move(h)).detach(); };
  if (auto r = bot->Listen(heard); !r)
    return fail("Core.Assistant.ChatIn.ErrConnect", "Slack connection lost: " + r.error().text);
  return {};
}

ChatInNode::ChatInNode(ChatInNodeConfig config)
    : config_(std::make_shared<ChatInNodeConfig>(std::move(config))) {
  // For other applications bot_ stays null, which StartListening and OnClose test for.
  if (config_->OptApplication == "slack") bot_ = std::make_shared<SlackBot>();
}

void ChatInNode::StartListening() {
  // The exchange tests and sets in one step, so two simultaneous calls still start one listener.
  if (!bot_ || started_.exchange(true)) return;
  std::thread([cfg = config_, bot = bot_] { (void)listenSlack(cfg, bot); }).detach();
}

runtime::Outcome<runtime::Output> ChatInNode::OnMessage(const runtime::Context&, std::string_view) {
  runtime::Delay(config_->Common.DelayBefore);
  runtime::Delay(config_->Common.DelayAfter);
  return runtime::Output::None();
}

runtime::Outcome<> ChatInNode::OnClose(const runtime::Context&) {
  // The bot goes first: a conversation registered too late for the next call then finds the bot
  // closed and ends itself, instead of waiting out the timeout.
  if (bot_) bot_->Close();
  CloseResponseChannels();
  return {};
}

runtime::Outcome<> ChatInNode::Started(const std::shared_ptr<ChatInNode>& node,
                                       const std::shared_ptr<runtime::NodeHandler>&,
                                       const runtime::Context&) {
  node->StartListening();
  return {};
}

}  // namespace kv::nodes::assistant

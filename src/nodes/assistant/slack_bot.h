// One chat-in node's Slack real-time bot: rtm.start with the token, the WebSocket to the address it gives,
// the listening loop, and replies sent on that connection. Closing it ends a connection in progress, the
// listening and any rtm.start still under way; a connection that completes after Close is closed at once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "lib/ws/connection.h"
#include "nodes/assistant/rtm_rules.h"
#include "platform/result.h"

namespace kv::nodes::assistant {

// The Origin the real-time connection is dialled with.
inline constexpr const char* kSlackOrigin = "https://api.slack.com";

class SlackBot {
 public:
  SlackBot() = default;
  SlackBot(const SlackBot&) = delete;
  SlackBot& operator=(const SlackBot&) = delete;
  ~SlackBot();

  // rtm.start (token in the Authorization header), then the dial. Failures: the transport's text, "slack
  // server error: <status>", Slack's "error" value for a refusal ("invalid_auth"), an answer without
  // "self" "id" or "url", the dial's failure. Neither the token nor the address appears in a failure.
  Result<void> Connect(const std::string& token);

  // Reads events until the connection ends, handing each that the rules let through to on_heard. Returns
  // success when Close ended it, else the reason the connection was lost.
  Result<void> Listen(const std::function<void(Heard)>& on_heard);

  // Sends text to the channel as a message event (addressed to user outside direct messages).
  Result<void> Reply(const std::string& channel, const std::string& user, const std::string& text);

  // Idempotent; safe from any thread.
  void Close();
  bool Closed() const { return closed_.load(); }
  // The bot's own user id ("self" "id" of rtm.start); empty before Connect.
  std::string BotId() const;

 private:
  std::shared_ptr<lib::ws::Connection> Conn() const;

  mutable std::mutex mu_;  // conn_ and bot_id_
  std::shared_ptr<lib::ws::Connection> conn_;
  std::string bot_id_;
  std::atomic<bool> closed_{false};
  std::atomic<long long> next_id_{1};
};

}  // namespace kv::nodes::assistant

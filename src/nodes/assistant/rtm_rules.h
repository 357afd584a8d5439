// The real-time bot's listening rules: which Slack events reach the flow, how their text is cleaned, the
// help reply, and how a reply is addressed. Pure functions, so the rules can be checked without Slack.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kv::nodes::assistant {

// The one command the bot registers: any text without a line break.
inline constexpr std::string_view kCommandPattern = "(.*)";

struct Heard {
  enum class Kind { kIgnore, kHelp, kCommand };
  Kind kind = Kind::kIgnore;
  std::string channel;
  std::string user;
  std::string text;  // the cleaned text (kCommand only)
};

// A channel id beginning with "D".
bool IsDirectChannel(std::string_view channel);

// Replaces Slack link markup: "<inner>" becomes the text after the first "|" of inner, or inner, unless
// inner begins with "#C", "@U" or "!" (channels, users and special mentions stay as written). An unclosed
// "<" stays as it is.
std::string CleanLinks(std::string_view text);

// What the bot does with one event. Handled: "message" events from a user other than the bot, in a direct
// message channel or beginning with "<@bot>". Ignored besides: edits, deletions and bot messages, events
// without a user, texts with a line break and empty texts. A text beginning or ending with "help" gets
// the help reply.
Heard Hear(const nlohmann::json& event, const std::string& botId);

// The help reply's text (before addressing).
std::string HelpText();

// The text sent to the channel: outside direct messages it begins with "<@user>: ".
std::string AddressedText(std::string_view channel, std::string_view user, std::string_view text);

}  // namespace kv::nodes::assistant

// The listening rules of the Slack bot.
#include "nodes/assistant/rtm_rules.h"

namespace kv::nodes::assistant {
namespace {

// Decides what the bot does with one Slack event. Hear filters by type, subtype, sender and
// channel, strips a leading mention, cleans the links and sorts the remaining text into help,
// command or ignored; AddressedText shapes the answer on its way back. No state is kept, and a
// field that is missing or not a string reads as empty, so an odd event is ignored instead of
// throwing.
std::string Text(const nlohmann::json& event, const char* key) {
  auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Subtypes that are not a person writing: they never reach the flow.
bool NotWritten(std::string_view subtype) {
  return subtype == "bot_message" || subtype == "message_changed" || subtype == "message_deleted" ||
         subtype == "message_replied";
}

}  // namespace

bool IsDirectChannel(std::string_view channel) { return !channel.empty() && channel.front() == 'D'; }

std::string CleanLinks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = text.find('<', i);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('>', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    std::string_view inner = text.substr(open + 1, close - open - 1);
    // The prefix is tested before the bar, so "<#C9|ops>" stays whole while "<x|y|z>" is cut at
    // its first bar and gives "y|z".
    if (inner.starts_with("#C") || inner.starts_with("@U") || inner.starts_with("!")) {
      out.append(text.substr(open, close - open + 1));
    } else if (auto bar = inner.find('|'); bar != std::string_view::npos) {
      out.append(inner.substr(bar + 1));
    } else {
      out.append(inner);
    }
    i = close + 1;
  }
  // Copies what the loop left: the text after the last closed bracket, or for "a < b" everything,
  // since the loop breaks with i still 0.
  out.append(text.substr(i));
  return out;
}

Heard Hear(const nlohmann::json& event, const std::string& botId) {
  Heard h;
  if (!event.is_object() || Text(event, "type") != "message") return h;
  if (NotWritten(Text(event, "subtype")) || !Text(event, "bot_id").empty()) return h;
  // Set before the remaining checks, so an ignored event can carry them too; kind alone tells what
  // to do.
  h.user = Text(event, "user");
  h.channel = Text(event, "channel");
  if (h.user.empty() || h.user == botId || h.channel.empty()) return h;
  std::string text = Text(event, "text");
  const std::string mention = "<@" + botId + ">";
  if (!IsDirectChannel(h.channel) && !text.starts_with(mention)) return h;
  // Only a mention followed by a blank is removed, in direct messages too; "<@UBOT>x" keeps it.
  if (text.starts_with(mention + " ")) text.erase(0, mention.size() + 1);
  text = CleanLinks(text);
  // Tested before the line-break rule, so a text of several lines that begins with "help" still
  // gets help. Case counts: "Help me" is a command.
  if (text.starts_with("help") || text.ends_with("help")) {
    h.kind = Heard::Kind::kHelp;
    return h;
  }
  if (text.empty() || text.find('\n') != std::string::npos) return h;
  h.kind = Heard::Kind::kCommand;
  h.text = std::move(text);
  return h;
}

std::string HelpText() {
  return "Thanks for asking! I can support you with those features:\n\n`" + std::string(kCommandPattern) +
         "`";
}

std::string AddressedText(std::string_view channel, std::string_view user, std::string_view text) {
  if (IsDirectChannel(channel)) return std::string(text);
  return "<@" + std::string(user) + ">: " + std::string(text);
}

}  // namespace kv::nodes::assistant

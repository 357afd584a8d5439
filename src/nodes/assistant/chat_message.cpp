// The message node's behaviour: read the inputs, check the vault selection, post.
#include "nodes/assistant/chat_message.h"

#include "json/decode.h"
#include "nodes/assistant/slack_api.h"
#include "runtime/value.h"

namespace kv::nodes::assistant {
namespace {

// Posts one text to Slack in a fixed order: inputs, then the vault selection, then the token, then
// the request. The first failure returns, so nothing is sent until the earlier steps have all
// passed. The token lookup is shared with the chat-in listener, which is why it stands apart from
// the node. An id of "_" counts as no selection, just like an empty one.
bool Unselected(const std::string& s) { return s.empty() || s == "_"; }

}  // namespace

std::optional<std::string> SlackToken(const session::Credentials& ref) {
  auto rec = session::GetCredentials(ref.VaultId, ref.ItemId);
  if (!rec) return std::nullopt;
  // For a record of another kind get_if gives null, where std::get would throw.
  const auto* item = std::get_if<session::APIKeyTokenItem>(&*rec);
  if (!item) return std::nullopt;
  return item->Value;
}

Result<void> notifySlack(const std::string& token, const std::string& channel, const std::string& text,
                         const std::string& username, const std::string& iconUrl) {
  Message m{channel, text, username, iconUrl};
  auto ans = PostJson("chat.postMessage", token, lib::http::Body::Record(m));
  if (!ans) return std::unexpected(ans.error());
  // A request that got through can still be refused, so the verdict is read from the body; an "ok"
  // that is not a boolean counts as a refusal.
  const auto& ok = (*ans)["ok"];
  if (ok.is_boolean() && ok.get<bool>()) return {};
  const auto& err = (*ans)["error"];
  // An answer with "ok" false and "error" "channel_not_found" fails with that word as its text;
  // without a string there, the text is empty.
  return Fail(err.is_string() ? err.get<std::string>() : std::string());
}

runtime::Outcome<runtime::Reply> ChatMessageNode::Work(const runtime::Context&, std::string_view raw,
                                                       nlohmann::json&) {
  auto channel = runtime::GetStringValue(raw, config_.InChannelName);
  if (!channel) return std::unexpected(channel.error());
  if (channel->empty()) {
    return runtime::Failed("Core.Assistant.ChatMessage.ErrChannelName", "Input channel name is empty");
  }
  auto username = runtime::GetStringValue(raw, config_.InUsername);
  if (!username) return std::unexpected(username.error());
  if (username->empty())
    return runtime::Failed("Core.Assistant.ChatMessage.ErrUsername", "Input username is empty");
  // Unlike the other inputs, the icon may be empty.
  auto icon = runtime::GetStringValue(raw, config_.InIconUrl);
  if (!icon) return std::unexpected(icon.error());
  auto text = runtime::GetStringValue(raw, config_.InText);
  if (!text) return std::unexpected(text.error());
  if (text->empty()) return runtime::Failed("Core.Assistant.ChatMessage.ErrText", "Input text is empty");
  const auto& cred = config_.OptCredentials;
  // The test for absent credentials must stay first, since the lines below dereference cred.
  if (!cred || Unselected(cred->VaultId)) {
    return runtime::Failed("Core.Assistant.ChatMessage.ErrCredentials", "Vault has to be selected");
  }
  if (Unselected(cred->ItemId)) {
    return runtime::Failed("Core.Assistant.ChatMessage.ErrCredentials", "Vault item has to be  selected");
  }
  auto token = SlackToken(*cred);
  if (!token) return runtime::Failed("Core.Assistant.ChatMessage", "Credentials parse error");
  if (auto r = notifySlack(*token, *channel, *text, *username, *icon); !r) {
    return runtime::Failed("Core.Assistant.ChatMessage.ErrMessage", r.error().text);
  }
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::assistant

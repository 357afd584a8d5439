// The upload node's behaviour: read the inputs, check the vault selection, upload.
#include "nodes/assistant/chat_upload.h"

#include <filesystem>

#include "nodes/assistant/chat_message.h"
#include "nodes/assistant/slack_api.h"
#include "platform/files.h"
#include "runtime/value.h"

namespace kv::nodes::assistant {
namespace {

// Uploads a local file to a Slack channel in two requests: auth.test tries the token, then
// files.upload carries the file. Work reads title, path, channel and credentials in that order and
// stops at the first one that fails, so fileUploadToSlack runs only with a complete set. Both
// Slack answers go through Refusal, whose text becomes the node's error message.
bool UploadUnselected(const std::string& s) { return s.empty() || s == "_"; }

// An answer whose "ok" is false with a non-blank "error" is a refusal with that text.
Result<void> Refusal(const nlohmann::json& ans) {
  // The type tests come before get, which throws on a value of another type; a missing or
  // non-boolean "ok" leaves the decision to "error".
  auto ok = ans.find("ok");
  if (ok != ans.end() && ok->is_boolean() && ok->get<bool>()) return {};
  auto err = ans.find("error");
  std::string text = err != ans.end() && err->is_string() ? err->get<std::string>() : "";
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return {};
  return Fail(text);
}

}  // namespace

Result<void> fileUploadToSlack(const std::string& token, const std::string& channel, const std::string& title,
                               const std::string& filePath) {
  // The token is tried before the file is read, so a refused one costs neither the read nor the
  // upload.
  auto check = PostForm("auth.test", {{"token", token}});
  if (!check) return std::unexpected(check.error());
  if (auto r = Refusal(*check); !r) return r;
  std::error_code ec;
  // The error_code overload reports a failure through ec, which becomes a Result here instead of
  // an exception.
  std::filesystem::path abs = std::filesystem::absolute(filePath, ec);
  if (ec) return Fail("open " + filePath + ": " + ec.message());
  auto content = platform::ReadWholeFile(abs.string());
  if (!content) return std::unexpected(content.error());
  Fields fields = {{"token", token}};
  if (!title.empty()) fields.emplace_back("title", title);
  fields.emplace_back("channels", channel);
  // The whole file is held in memory; its content is moved into the part, not copied.
  FilePart file{"file", abs.filename().string(), std::move(*content)};
  auto ans = PostForm("files.upload", fields, &file);
  if (!ans) return std::unexpected(ans.error());
  return Refusal(*ans);
}

runtime::Outcome<runtime::Reply> ChatUploadNode::Work(const runtime::Context&, std::string_view raw,
                                                      nlohmann::json&) {
  // An empty title is accepted, unlike an empty path or channel.
  auto title = runtime::GetStringValue(raw, config_.InTitle);
  if (!title) return std::unexpected(title.error());
  auto path = runtime::GetStringValue(raw, config_.InFilePath);
  if (!path) return std::unexpected(path.error());
  if (path->empty())
    return runtime::Failed("Core.Assistant.ChatUpload.ErrFilePath", "File path could not be empty");
  auto channel = runtime::GetStringValue(raw, config_.InChannelName);
  if (!channel) return std::unexpected(channel.error());
  if (channel->empty())
    return runtime::Failed("Core.Assistant.ChatUpload.ErrChannel", "Channel could not be empty");
  const auto& cred = config_.OptCredentials;
  // The optional is tested first because VaultId can be read only when credentials are present.
  if (!cred || UploadUnselected(cred->VaultId)) {
    return runtime::Failed("Core.Assistant.ChatUpload.ErrText", "Vault has to be selected");
  }
  if (UploadUnselected(cred->ItemId)) {
    return runtime::Failed("Core.Assistant.ChatUpload.ErrText", "Vault item has to be  selected");
  }
  auto token = SlackToken(*cred);
  if (!token) return runtime::Failed("Core.Assistant.ChatUpload", "Credentials parse error");
  if (auto r = fileUploadToSlack(*token, *channel, *title, *path); !r) {
    return runtime::Failed("Core.Assistant.ChatUpload.ErrMessage", r.error().text);
  }
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::assistant

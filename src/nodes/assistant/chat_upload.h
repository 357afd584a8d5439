// The "Core.Assistant.ChatUpload" node type: uploads a local file to a Slack channel.
#pragma once

#include <optional>
#include <string>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"
#include "session/credentials.h"

namespace kv::nodes::assistant {

struct ChatUploadNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InChannelName;
  std::optional<runtime::Var> InTitle;
  std::optional<runtime::Var> InFilePath;
  std::string OptApplication;
  std::optional<session::Credentials> OptCredentials;
};
KV_JSON_RECORD(ChatUploadNodeConfig, KV_EMBED(Common), KV_FIELD(InChannelName), KV_FIELD(InTitle),
               KV_FIELD(InFilePath), KV_FIELD(OptApplication), KV_FIELD(OptCredentials))

// Checks the token (auth.test), reads the file (a relative path is taken from the working directory) and
// sends it with files.upload under its base name; "title" only when not empty. A refusal's text is Slack's
// "error" value.
Result<void> fileUploadToSlack(const std::string& token, const std::string& channel, const std::string& title,
                               const std::string& filePath);

// The input passes on unchanged.
class ChatUploadNode : public runtime::Worker<ChatUploadNode, ChatUploadNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Asistant.ChatUpload.OnCreate",
                                     "Core.Asistant.ChatUpload.OnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::assistant

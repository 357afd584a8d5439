// The "dialog-message-box" node type: a modal alert (information, error, or a yes/no question).
#pragma once

#include <optional>
#include <string>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::dialog {

struct MessageBoxConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InText;  // the message
  std::optional<runtime::Var> InTitle;
  std::optional<runtime::Var> OutConfirmed;
  std::string OptType;  // "info", "error" or "yesno", compared exactly
};
KV_JSON_RECORD(MessageBoxConfig, KV_EMBED(Common), KV_FIELD(InText), KV_FIELD(InTitle),
               KV_FIELD(OutConfirmed), KV_FIELD(OptType))

// Blocks until the user closes the alert. Output: the message with OutConfirmed true ("info", "error"
// once closed; "yesno" when "Yes" was chosen) or false ("No", or the question closed). Another OptType
// fails with "Core.Dialog.MessageBox" "Empty or unknown dialog type"; an alert that cannot be shown, or
// that a flow stop closed, fails with "Core.Dialog.MessageBox" and the reason.
class MessageBoxNode : public runtime::Worker<MessageBoxNode, MessageBoxConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() { return runtime::NodeCodes::Of("Core.Dialog.MessageBox"); }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::dialog

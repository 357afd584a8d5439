// The "dialog-input-box" node type: asks the user for a line of text and writes the answer.
#pragma once

#include <optional>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::dialog {

struct InputBoxConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InText;   // the prompt, any value
  std::optional<runtime::Var> InTitle;  // any value
  std::optional<runtime::Var> OutText;
  std::optional<runtime::Var> OptDefault;  // the default answer, any value
};
KV_JSON_RECORD(InputBoxConfig, KV_EMBED(Common), KV_FIELD(InText), KV_FIELD(InTitle), KV_FIELD(OutText),
               KV_FIELD(OptDefault))

// Blocks until the user answers. Output: the message with the answer (white space at both ends dropped) at
// OutText; a cancelled box, one that could not be shown, or one closed by a flow stop writes "" and still
// succeeds.
class InputBoxNode : public runtime::Worker<InputBoxNode, InputBoxConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() { return runtime::NodeCodes::Of("Core.Dialog.InputBox"); }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::dialog

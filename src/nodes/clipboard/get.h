// The "clipboard-get" node type: writes the clipboard's text into the message or a variable.
#pragma once

#include <optional>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::clipboard {

struct ClipboardGetConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> OutText;
};
KV_JSON_RECORD(ClipboardGetConfig, KV_EMBED(Common), KV_FIELD(OutText))

// Output: the message with the clipboard text (exactly as copied; "" for an empty clipboard) at OutText.
class ClipboardGetNode : public runtime::Worker<ClipboardGetNode, ClipboardGetConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() { return runtime::NodeCodes::Of("Core.ClipBoard.Get"); }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::clipboard

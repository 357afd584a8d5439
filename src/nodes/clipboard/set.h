// The "clipboard-set" node type: puts a value, in its default text form, on the clipboard.
#pragma once

#include <optional>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::clipboard {

struct ClipboardSetConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InText;  // any value
};
KV_JSON_RECORD(ClipboardSetConfig, KV_EMBED(Common), KV_FIELD(InText))

// Output: none, the input passes on. The copied text stays on the clipboard after the flow ends.
class ClipboardSetNode : public runtime::Worker<ClipboardSetNode, ClipboardSetConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() { return runtime::NodeCodes::Of("Core.Clipboard.Set"); }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::clipboard

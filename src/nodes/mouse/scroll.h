// The "mouse-scroll" node type: turns the scroll wheel by a number of lines.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::mouse {

struct ScrollConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InLineCount;  // whole number of lines; only its magnitude counts
  std::string OptDirection;                 // "up" or "down"
};
KV_JSON_RECORD(ScrollConfig, KV_EMBED(Common), KV_FIELD(InLineCount), KV_FIELD(OptDirection))

// Reads the line count before DelayBefore. Failures: "Core.Mouse.Scroll.OnMessage" "Message parse error"
// (even with ContinueOnError); the value reference's own (before DelayBefore); "Core.Mouse.Scroll.
// ErrScrollType" "Invalid scroll type" (after DelayBefore); "Core.ErrInternal" with the layer's text when
// the desktop cannot be reached. ContinueOnError drops every failure after the decode. No output.
class ScrollNode : public runtime::Worker<ScrollNode, ScrollConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes();

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::mouse

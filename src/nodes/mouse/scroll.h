// The "mouse-scroll" node type: turns the scroll wheel by a number of lines.
#pragma once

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
class ScrollNode : public runtime::Node {
 public:
  explicit ScrollNode(ScrollConfig config) : config_(std::move(config)) {}
  runtime::Outcome<> OnClose(const runtime::Context&) override { return {}; }
  runtime::Outcome<runtime::Output> OnMessage(const runtime::Context& ctx, std::string_view msg) override;

 private:
  runtime::Outcome<> Scroll(std::string_view msg);
  ScrollConfig config_;
};

class ScrollNodeFactory : public runtime::RecordFactory<ScrollNode, ScrollConfig> {
 public:
  ScrollNodeFactory() : RecordFactory("Core.Mouse.Scroll.ErrOnCreate") {}
};

}  // namespace kv::nodes::mouse

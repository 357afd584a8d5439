// The scroll node's behaviour.
#include "nodes/mouse/scroll.h"

#include "nodes/mouse/layer_error.h"
#include "platform/mouse.h"
#include "runtime/value.h"

namespace kv::nodes::mouse {

// Turns the wheel after checking its settings. Codes switches off the pipeline's own wait and Work
// calls WaitBefore once the line count is read; the two belong together, or the delay would run
// twice or not at all.
runtime::NodeCodes ScrollNode::Codes() {
  auto codes = runtime::NodeCodes::Of("Core.Mouse.Scroll");
  codes.pipeline.parse_code = "Core.Mouse.Scroll.OnMessage";
  codes.pipeline.wait_before = false;  // the line count is read first
  return codes;
}

runtime::Outcome<runtime::Reply> ScrollNode::Work(const runtime::Context&, std::string_view raw,
                                                  nlohmann::json&) {
  auto lines = runtime::GetIntValue(raw, config_.InLineCount);
  if (!lines) return std::unexpected(std::move(lines).error());
  WaitBefore();
  // The match is exact, so "Up" is refused, and only after the delay has passed.
  if (config_.OptDirection != "up" && config_.OptDirection != "down") {
    return runtime::Failed("Core.Mouse.Scroll.ErrScrollType", "Invalid scroll type");
  }
  if (auto scrolled = platform::ScrollMouse(*lines, config_.OptDirection); !scrolled) {
    return LayerFailed(scrolled.error());
  }
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::mouse

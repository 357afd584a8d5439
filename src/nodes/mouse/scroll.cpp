// The scroll node's behaviour.
#include "nodes/mouse/scroll.h"

#include "nodes/mouse/layer_error.h"
#include "platform/mouse.h"
#include "runtime/runstate.h"
#include "runtime/value.h"

namespace kv::nodes::mouse {

runtime::Outcome<> ScrollNode::Scroll(std::string_view msg) {
  auto lines = runtime::GetIntValue(msg, config_.InLineCount);
  if (!lines) return std::unexpected(std::move(lines).error());
  runtime::Delay(config_.Common.DelayBefore);
  if (config_.OptDirection != "up" && config_.OptDirection != "down") {
    return runtime::Failed("Core.Mouse.Scroll.ErrScrollType", "Invalid scroll type");
  }
  if (auto scrolled = platform::ScrollMouse(*lines, config_.OptDirection); !scrolled) {
    return LayerFailed(scrolled.error());
  }
  return {};
}

runtime::Outcome<runtime::Output> ScrollNode::OnMessage(const runtime::Context&, std::string_view msg) {
  if (!runtime::DecodeMessage(msg))
    return runtime::Failed("Core.Mouse.Scroll.OnMessage", "Message parse error");
  auto scrolled = Scroll(msg);
  if (!scrolled) {
    if (config_.Common.ContinueOnError) return runtime::Output::None();
    return std::unexpected(std::move(scrolled).error());
  }
  runtime::Delay(config_.Common.DelayAfter);
  return runtime::Output::None();
}

}  // namespace kv::nodes::mouse

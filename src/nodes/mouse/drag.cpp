// The drag node's behaviour.
#include "nodes/mouse/drag.h"

#include "nodes/mouse/layer_error.h"
#include "platform/mouse.h"
#include "runtime/value.h"

namespace kv::nodes::mouse {

// Reads both offsets before touching the desktop, then presses at the pointer's position, drags
// and releases. From 100,100 an offset of -30,45 gives the target 70,145.
runtime::Outcome<runtime::Reply> DragNode::Work(const runtime::Context&, std::string_view raw,
                                                nlohmann::json&) {
  auto dx = runtime::GetIntValue(raw, config_.InDeltaX);
  if (!dx) return std::unexpected(std::move(dx).error());
  auto dy = runtime::GetIntValue(raw, config_.InDeltaY);
  if (!dy) return std::unexpected(std::move(dy).error());
  auto at = platform::GetMousePos();
  if (!at) return LayerFailed(at.error());
  const std::string& button = config_.OptButtonType;
  if (auto down = platform::MouseToggle("down", button); !down) return LayerFailed(down.error());
  auto dragged = platform::Drag(at->x + *dx, at->y + *dy, button);
  // Released before the drag's result is looked at, so a failed drag does not leave the button
  // held; if both fail, the drag's error is reported.
  auto up = platform::MouseToggle("up", button);
  if (!dragged) return LayerFailed(dragged.error());
  if (!up) return LayerFailed(up.error());
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::mouse

// The click node's behaviour.
#include "nodes/mouse/click.h"

#include "nodes/mouse/layer_error.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "runtime/value.h"

namespace kv::nodes::mouse {

// Moves the pointer to the configured point, then clicks or toggles a button with the modifier key
// around it. The button name, both coordinates and the move are dealt with before the key goes
// down, so a failure there leaves no key held. The click type is tested only with the key down, so
// that failure path releases the key itself.
runtime::Outcome<runtime::Reply> ClickNode::Work(const runtime::Context&, std::string_view raw,
                                                 nlohmann::json&) {
  const std::string& button = config_.OptButtonType;
  if (button != "left" && button != "right" && button != "center") {
    return runtime::Failed("Core.Mouse.Click.ErrButtonType", "Invalid button type");
  }
  auto x = runtime::GetIntValue(raw, config_.InX);
  if (!x) return std::unexpected(std::move(x).error());
  auto y = runtime::GetIntValue(raw, config_.InY);
  if (!y) return std::unexpected(std::move(y).error());
  if (*x < 0 || *y < 0) return runtime::Failed("Core.Mouse.Click.ErrXY", "X and Y must be greater than zero");
  // One nonzero coordinate is enough to move: 0 and 5 goes to the left edge, while 0 and 0 stays
  // put.
  if (*x > 0 || *y > 0) {
    if (auto moved = platform::Move(*x, *y); !moved) return LayerFailed(moved.error());
  }

  // The modifier's own result is not examined: an empty or unknown name simply holds nothing.
  (void)platform::KeyToggle(config_.OptKeyModifier, "down");
  // Kept rather than returned at once, so that the modifier is released before a failed click is
  // reported.
  Result<> clicked;
  const std::string& type = config_.OptClickType;
  if (type == "single-click") {
    clicked = platform::Click(button, false);
  } else if (type == "double-click") {
    clicked = platform::Click(button, true);
  } else if (type == "press-down") {
    clicked = platform::MouseToggle("down", button);
  } else if (type == "press-release") {
    clicked = platform::MouseToggle("up", button);
  } else {
    (void)platform::KeyToggle(config_.OptKeyModifier, "up");
    return runtime::Failed("Core.Mouse.Click.ErrClickType", "Invalid click type");
  }
  (void)platform::KeyToggle(config_.OptKeyModifier, "up");
  if (!clicked) return LayerFailed(clicked.error());
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::mouse

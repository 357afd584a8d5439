// The mouse operations: argument defaults, button names and pauses over the native routines.
#include "platform/mouse.h"

#include <cstdlib>

#include "platform/jitter.h"
#include "platform/native_input.h"
#include "platform/smooth_move.h"

namespace kv::platform {

namespace {
// Carries out mouse requests through the native input layer, adding button names, argument checks
// and pauses. Drag, Click, MouseToggle and ScrollMouse end with this fixed pause once their events
// are posted, and return a native failure at once without it. MoveSmooth instead gathers the
// pointer position and display size into a SmoothWalk and leaves the stepping to RunSmoothWalk.
void MouseDelay() { SleepMillis(kMouseDelayMillis); }
}  // namespace

MouseButton CheckMouse(std::string_view name) {
  if (name == "right") return MouseButton::Right;
  if (name == "center") return MouseButton::Center;
  return MouseButton::Left;
}

Result<> Move(std::int64_t x, std::int64_t y) { return native::PostMotion(x, y); }

Result<MousePos> GetMousePos() { return native::PointerPosition(); }

Result<> Drag(std::int64_t x, std::int64_t y, std::string_view) {
  // The server reports motion with a button held as a drag of that button: the button is the caller's.
  auto r = native::PostMotion(x, y);
  if (!r) return r;
  MouseDelay();
  return {};
}

Result<bool> MoveSmooth(std::int64_t x, std::int64_t y, double low, double high, std::int64_t delay,
                        const Sleeper& sleep) {
  auto from = native::PointerPosition();
  if (!from) return std::unexpected(from.error());
  auto size = native::MainDisplaySize();
  if (!size) return std::unexpected(size.error());
  SmoothWalk walk;
  walk.from = *from;
  walk.to = {x, y};
  walk.width = size->width;
  walk.height = size->height;
  walk.low = low;
  walk.high = high;
  walk.uniform = DeadbeefUniform;
  walk.post = native::PostMotion;
  walk.sleep = sleep;
  auto end = RunSmoothWalk(walk);
  if (!end) return std::unexpected(end.error());
  // The order matters: a cut walk returns before the final delay is slept. A delay cut short also
  // gives false, even when the walk had reached its target.
  if (*end == WalkEnd::kCut || !SleepMillis(static_cast<double>(delay), sleep)) return false;
  return *end == WalkEnd::kReached;
}

Result<> Click(std::string_view button, bool double_click) {
  const MouseButton b = CheckMouse(button);
  for (int i = 0; i < (double_click ? 2 : 1); ++i) {
    if (auto r = native::PostButton(b, true); !r) return r;
    if (auto r = native::PostButton(b, false); !r) return r;
  }
  MouseDelay();
  return {};
}

Result<> MouseToggle(std::string_view state, std::string_view button) {
  // An unknown state is a success without any event, unlike an unknown button name, which
  // CheckMouse turns into Left.
  if (state != "down" && state != "up") return {};
  auto r = native::PostButton(CheckMouse(button), state == "down");
  if (!r) return r;
  MouseDelay();
  return {};
}

Result<> ScrollMouse(std::int64_t lines, std::string_view direction) {
  if (direction != "up" && direction != "down") return {};
  const auto n32 = static_cast<std::int32_t>(lines);
  // Negating as unsigned keeps the lowest 32-bit value from overflowing: it becomes 2147483648,
  // then the cap. The sign is dropped, so -3 with "up" still scrolls 3 lines up.
  std::uint32_t magnitude = n32 < 0 ? 0u - static_cast<std::uint32_t>(n32) : static_cast<std::uint32_t>(n32);
  if (magnitude > kMaxScrollLines) magnitude = kMaxScrollLines;
  auto r = native::PostScroll(direction == "up", magnitude);
  if (!r) return r;
  MouseDelay();
  return {};
}

}  // namespace kv::platform

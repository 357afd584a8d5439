// Mouse input on the whole desktop: move, drag, smooth walk, click, press and release a button, scroll.
// The operations never look at windows or at the screen's contents; they act wherever the pointer is.
// Coordinates are whole pixels of the desktop, origin at the top left, y growing downwards.
//
// Every operation blocks until its events are delivered to the display server and its pauses are slept.
// Several threads may call at once; nothing orders their events. A failure means the desktop cannot be
// reached (no display, no input extension); nothing is posted then.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/input_delay.h"
#include "platform/result.h"

namespace kv::platform {

enum class MouseButton { Left = 0, Right = 1, Center = 2 };

// "left", "right", "center" (exact, case-sensitive); any other text, and the empty text, give Left.
MouseButton CheckMouse(std::string_view name = "");

// Slept after a drag, a click, a press or release and a scroll.
inline constexpr double kMouseDelayMillis = 10;

struct MousePos {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const MousePos&) const = default;
};

// The pointer jumps to (x, y); no pause. Targets outside the desktop end at its edge.
Result<> Move(std::int64_t x, std::int64_t y);
inline Result<> MoveMouse(std::int64_t x, std::int64_t y) { return Move(x, y); }

// The pointer's position, each coordinate cut towards zero.
Result<MousePos> GetMousePos();

// One move to (x, y) while the caller holds `button` down (pressing and releasing it is the caller's);
// then the mouse delay.
Result<> Drag(std::int64_t x, std::int64_t y, std::string_view button = "left");
inline Result<> DragMouse(std::int64_t x, std::int64_t y, std::string_view button = "left") {
  return Drag(x, y, button);
}

// Walks the pointer to (x, y) in small randomised steps with a pause of uniform(low, high) ms after each
// (see smooth_move.h), then sleeps `delay` ms. True when the walk reached the target (within a crude
// distance of 1), false when a step would leave the main display (the pointer stays at the last point)
// or `sleep` cut a pause short. The final delay is slept in both cases, unless the walk was cut short.
Result<bool> MoveSmooth(std::int64_t x, std::int64_t y, double low = 1.0, double high = 3.0,
                        std::int64_t delay = 10, const Sleeper& sleep = {});
inline Result<bool> MoveMouseSmooth(std::int64_t x, std::int64_t y, double low = 1.0, double high = 3.0,
                                    std::int64_t delay = 10, const Sleeper& sleep = {}) {
  return MoveSmooth(x, y, low, high, delay, sleep);
}

// A single click (press and release, no pause between) or a double click (two of them) at the current
// pointer position; never moves the pointer. Then the mouse delay.
Result<> Click(std::string_view button = "left", bool double_click = false);
inline Result<> MouseClick(std::string_view button = "left", bool double_click = false) {
  return Click(button, double_click);
}

// "down" presses, "up" releases the button at the current position, then the mouse delay; any other
// state does nothing and sleeps nothing.
Result<> MouseToggle(std::string_view state, std::string_view button = "left");

// "up" or "down" by |lines| lines (lines taken as a 32-bit integer, at most kMaxScrollLines), then the
// mouse delay; any other direction does nothing and sleeps nothing.
Result<> ScrollMouse(std::int64_t lines, std::string_view direction);
inline constexpr std::uint32_t kMaxScrollLines = 10000;

}  // namespace kv::platform

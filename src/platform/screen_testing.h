// Test support for the screen layers: a picture shown at a known place of the display, in a window of its
// own that no window manager moves. Not part of the robot.
#pragma once

#include <memory>

#include "platform/result.h"
#include "platform/screen.h"

namespace kv::platform::testing {

class ShownPicture {
 public:
  // Opens a borderless window at (x, y) on the display named by DISPLAY, showing `picture` (alpha is
  // ignored), and returns once the server has mapped it.
  static Result<std::unique_ptr<ShownPicture>> Show(const RgbaImage& picture, int x, int y);
  ~ShownPicture();
  ShownPicture(const ShownPicture&) = delete;
  ShownPicture& operator=(const ShownPicture&) = delete;

  // Moves the window so that its top-left corner is at (x, y).
  Result<void> Move(int x, int y);

 private:
  struct State;
  explicit ShownPicture(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// True when the capture shows `picture` at (x, y) exactly, as far as it lies on the screen; waits for that
// at most 10 s (the server paints asynchronously to its clients). False at once for a picture wholly off
// the screen.
bool WaitUntilShown(const RgbaImage& picture, int x, int y);

}  // namespace kv::platform::testing

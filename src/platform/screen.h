// Capture of the whole main display, as the screen-image nodes compare it with their reference pictures.
// Pixel (x, y) of a capture is point (x, y) of the pointer: both start at the display's top-left corner.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/result.h"

namespace kv::platform {

// An image held as rows of 4-byte pixels in red, green, blue, alpha order, without row padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  bool empty() const { return width <= 0 || height <= 0; }
  const std::uint8_t* At(int x, int y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
  std::uint8_t* At(int x, int y) { return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

// Captures the display named by DISPLAY (Linux: the root window of its default screen). Alpha is 255
// everywhere. Fails, with a text saying why, when no display can be opened, the server refuses the
// request or its pixel format is not a true-colour one; never exits the process.
Result<RgbaImage> CaptureScreen();

}  // namespace kv::platform

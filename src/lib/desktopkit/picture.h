// Conversions between the screen capture, encoded image files and OpenCV matrices, as the screen-image
// nodes need them.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/screen.h"

namespace kv::lib::desktopkit {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// Decodes an image file (PNG, JPEG, BMP and the other formats OpenCV reads, and GIF: its first frame)
// into three channels, blue, green, red: a grey image is widened and alpha dropped. Fails when the bytes
// are no image these decoders read.
Result<cv::Mat> DecodeImage(std::string_view bytes);

// The screen as an 8-bit matrix, blue, green, red; empty for an empty capture.
cv::Mat ToBgr(const platform::RgbaImage& screen);

// The part of the image inside rect, clipped to the image; empty when nothing is left.
platform::RgbaImage Crop(const platform::RgbaImage& image, Rect rect);

// A PNG file of the image (alpha dropped, as captures are opaque). Fails for an empty image.
Result<std::string> EncodePng(const platform::RgbaImage& image);

}  // namespace kv::lib::desktopkit

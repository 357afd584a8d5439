// What the screen-based text-recognition nodes share: their targets (the regions drawn over the reference
// screenshot, in action order), the reference picture, the screenshot, and the target properties that
// ocr-actions reads by path.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/desktopkit/anchor.h"
#include "lib/desktopkit/region.h"
#include "platform/screen.h"
#include "runtime/error.h"

namespace kv::nodes::ocr {

using lib::desktopkit::Region;
using lib::desktopkit::TargetRegion;

// The targets in action order (the screen-image nodes' ordering: grouped by anchor, anchors in
// configuration order; a target whose parent names no anchor is dropped).
std::vector<TargetRegion> getRegions(const std::vector<Region>& regions);

// The node's reference screenshot: standard padded base64 of a PNG, JPEG, GIF or BMP file. Failures are
// `code` with "Image b64 decode error" or "Image decode error".
runtime::Outcome<cv::Mat> DecodeReference(const std::string& image, const std::string& code);

// A fresh capture of the main display; a failure is `code` with the capture's text.
runtime::Outcome<platform::RgbaImage> CaptureScreen(const std::string& code);

// A target property read by JSON path (a missing path reads as "", or 0 for a number; a text holding a
// number reads as that number).
std::string PropertyText(const TargetRegion& target, std::string_view path);
double PropertyNumber(const TargetRegion& target, std::string_view path);

// The fault of a screen node whose regions hold no target ("<type>: the regions hold no target"): it
// reaches the engine as a fault inside the node ("Core.ErrInternal"), which ContinueOnError does not drop.
std::unexpected<runtime::Error> NoTarget(std::string_view type);

}  // namespace kv::nodes::ocr

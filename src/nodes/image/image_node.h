// The screen-image nodes' shared steps and their codes (ImageCodes), which carry their policy of the one
// node pipeline: a node's Check runs before any wait, its Work waits DelayBefore where its steps say
// (WaitBefore), and a fault inside the node ("Core.ErrInternal") reaches the engine even with
// ContinueOnError.
#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/desktopkit/picture.h"
#include "lib/desktopkit/region.h"
#include "platform/screen.h"
#include "runtime/node.h"
#include "runtime/runstate.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::image {

inline constexpr std::string_view kRangeMessage = "The confidence should be in 0.00 - 1.00 range";
inline constexpr std::string_view kInternalCode = "Core.ErrInternal";

// 0 to 1 inclusive; NaN is outside.
inline bool ConfidenceInRange(float c) { return c >= 0.0f && c <= 1.0f; }

// The codes of an image node type: "<prefix>.ErrOnCreate"; parse_code for a message that does not decode
// and for an output that cannot be encoded; with the group's policy.
inline runtime::NodeCodes ImageCodes(std::string_view prefix, std::string_view parse_code) {
  auto codes = runtime::NodeCodes::Of(prefix, parse_code);
  codes.pipeline.wait_before = false;
  codes.pipeline.kept_code = std::string(kInternalCode);
  return codes;
}

// The check of the acting region nodes' records: regions that hold no target fail `code` "No target
// selected".
runtime::Outcome<> RequireTarget(const std::vector<lib::desktopkit::Region>& regions,
                                 const std::string& code);

// A fresh capture of the main display; a failure is `code` with the capture's text.
runtime::Outcome<platform::RgbaImage> CaptureScreen(const std::string& code);

// The reference screenshot of a region node: empty text, base64 and image decoding failures are `code`
// with "Empty image", "Image b64 decode error" and "Image decode error".
runtime::Outcome<cv::Mat> DecodeReference(const std::string& image, const std::string& code);

// True when a value reference names a message key (present, with a non-empty name).
inline bool HasName(const std::optional<runtime::Var>& v) { return v && !v->Name.empty(); }

}  // namespace kv::nodes::image

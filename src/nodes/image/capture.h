// The "image-capture" node type: finds its target region relative to the target's anchor and saves that
// part of the screen as a PNG file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/decode.h"
#include "lib/desktopkit/anchor.h"
#include "lib/desktopkit/region.h"
#include "nodes/image/image_node.h"
#include "runtime/var.h"

namespace kv::nodes::image {

struct CaptureNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InSaveFilePath;  // empty text: a new file in the temporary folder
  std::string Image;                           // the reference screenshot
  std::vector<lib::desktopkit::Region> Regions;
  std::optional<runtime::Var> OutFilePath;
  float OptConfidence = 0;
};
KV_JSON_RECORD(CaptureNodeConfig, KV_EMBED(Common), KV_FIELD(InSaveFilePath), KV_FIELD(Image),
               KV_FIELD(Regions), KV_FIELD(OutFilePath), KV_FIELD(OptConfidence))

// Cuts rect out of the screen (clipped to it) and writes it as PNG to path (created rw-r--r-- before the
// file-creation mask, or emptied). Failures: "Core.Image.Capture.ErrPngEncode" (also for a rectangle
// wholly off the screen, which leaves nothing to encode) and "Core.Image.Capture.ErrPngWrite", each with
// its text.
runtime::Outcome<> CaptureImage(const platform::RgbaImage& screen, lib::desktopkit::Rect rect,
                                const std::string& path);

// Acts on the first target only. The anchor position found is kept for later messages.
class CaptureNode : public runtime::Worker<CaptureNode, CaptureNodeConfig> {
 public:
  explicit CaptureNode(CaptureNodeConfig config);
  static runtime::NodeCodes Codes() {
    return ImageCodes("Core.Image.Capture", "Core.Image.Capture.ErrOnMessage");
  }

  // Finds the first target's rectangle and captures it to path.
  runtime::Outcome<> getImage(const platform::RgbaImage& screen, const cv::Mat& reference,
                              const lib::desktopkit::TargetRegion& target, const std::string& path);

  const std::vector<lib::desktopkit::TargetRegion>& regions() const { return regions_; }

 protected:
  runtime::Outcome<> Check() override;
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  std::vector<lib::desktopkit::TargetRegion> regions_;
  lib::desktopkit::AnchorSearch search_;
};

}  // namespace kv::nodes::image

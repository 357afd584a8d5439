// The "image-actions" node type: one action per target region (click, click and type, select and copy,
// capture), all placed on one screen capture relative to their anchors.
#pragma once

#include <string>
#include <vector>

#include "json/decode.h"
#include "lib/desktopkit/anchor.h"
#include "lib/desktopkit/region.h"
#include "nodes/image/image_node.h"

namespace kv::nodes::image {

struct ImageActionsNodeConfig {
  runtime::CommonProperties Common;
  std::string Image;  // the reference screenshot
  std::vector<lib::desktopkit::Region> Regions;
  float OptConfidence = 0;
};
KV_JSON_RECORD(ImageActionsNodeConfig, KV_EMBED(Common), KV_FIELD(Image), KV_FIELD(Regions),
               KV_FIELD(OptConfidence))

// Each target's namespace selects its step and its properties carry the step's options:
//   "Core.Image.Click"      optButtonType, optClickType, optKeyModifier (texts)
//   "Core.Image.ClickType"  inText (reference), optEnter (boolean), optCpm (number), optConfidence (number,
//                           required, unused); the text is typed without select-all
//   "Core.Image.SelectCopy" outText (reference)
//   "Core.Image.Capture"    inSaveFilePath, outFilePath (references)
// A reference property is an object with the texts "scope" and "name". A property that is missing or of
// another JSON type is a fault inside the node ("Core.ErrInternal"). Targets of other namespaces are
// skipped. Point steps act 16 pixels inside the target's corner. The first failing step ends the message
// without output, dropping what earlier steps wrote. Anchor positions are kept for later messages.
class ImageActionsNode : public runtime::Worker<ImageActionsNode, ImageActionsNodeConfig> {
 public:
  explicit ImageActionsNode(ImageActionsNodeConfig config);
  static runtime::NodeCodes Codes() {
    return ImageCodes("Core.Image.ImageActions", "Core.Image.ImageActions.ErrOnMessage");
  }
  // A record whose regions hold no target: "Core.Image.ImageActions.ErrNoTarget" "No target selected".
  static runtime::Outcome<> Validate(const ImageActionsNodeConfig& c) {
    return RequireTarget(c.Regions, "Core.Image.ImageActions.ErrNoTarget");
  }

  const std::vector<lib::desktopkit::TargetRegion>& regions() const { return regions_; }

  runtime::Outcome<> click(const cv::Mat& reference, const platform::RgbaImage& screen,
                           const lib::desktopkit::TargetRegion& target);
  runtime::Outcome<> clicktype(const cv::Mat& reference, const platform::RgbaImage& screen,
                               const lib::desktopkit::TargetRegion& target, std::string_view raw);
  runtime::Outcome<> selectcopy(const cv::Mat& reference, const platform::RgbaImage& screen,
                                const lib::desktopkit::TargetRegion& target, nlohmann::json& msg);
  runtime::Outcome<> capture(const cv::Mat& reference, const platform::RgbaImage& screen,
                             const lib::desktopkit::TargetRegion& target, nlohmann::json& msg);

 protected:
  runtime::Outcome<> Check() override;
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  runtime::Outcome<lib::desktopkit::Point> PointOf(const cv::Mat& reference,
                                                   const platform::RgbaImage& screen,
                                                   const lib::desktopkit::TargetRegion& target);

  std::vector<lib::desktopkit::TargetRegion> regions_;
  lib::desktopkit::AnchorSearch search_;
};

}  // namespace kv::nodes::image

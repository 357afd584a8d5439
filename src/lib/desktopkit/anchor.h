// The anchor search of a region node and the screen places derived from it. An anchor is cut out of the
// reference image and searched on the screen; its position is cached under the anchor's label for the
// node's lifetime, and a target's place is the anchor's screen position plus the target's offset from
// the anchor in the reference image.
#pragma once

#include <map>
#include <opencv2/core.hpp>
#include <string>

#include "lib/desktopkit/picture.h"
#include "lib/desktopkit/region.h"
#include "platform/result.h"
#include "platform/screen.h"

namespace kv::lib::desktopkit {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

// How far into a target a point action goes.
enum class Inset {
  kFixed,    // 16 pixels right and down of the target's top-left corner
  kQuarter,  // a quarter of the target's percent width and height, taken as pixels
};

// One per region node; used from the node's own task only.
class AnchorSearch {
 public:
  // confidence: the node's lowest acceptable anchor score.
  explicit AnchorSearch(float confidence) : confidence_(confidence) {}

  // The cached position under the anchor's label, or a fresh search (autoscaled), cached on success.
  // Fails with "Below given confidence: %.2f" (the score) when the score is below the confidence; a score
  // that is not a number passes. An anchor rectangle outside the reference gives an empty template,
  // which scores 0 at (0, 0).
  Result<ScreenAnchor> FindAnchorOnScreen(const platform::RgbaImage& screen, const cv::Mat& reference,
                                          const TargetRegion& target);

  // The target's top-left corner on the screen (whole-percent offsets from the anchor in reference
  // pixels; the scale the anchor was found at does not enter), moved in by `inset`.
  Result<Point> GetTargetCoordinates(const platform::RgbaImage& screen, const cv::Mat& reference,
                                     const TargetRegion& target, Inset inset);
  // The target's rectangle on the screen: its corner as above and its size in reference pixels.
  Result<Rect> GetTargetRegion(const platform::RgbaImage& screen, const cv::Mat& reference,
                               const TargetRegion& target);

  const std::map<std::string, ScreenAnchor>& screenAnchors() const { return screenAnchors_; }

 private:
  Result<Point> Corner(const platform::RgbaImage& screen, const cv::Mat& reference,
                       const TargetRegion& target);

  float confidence_;
  std::map<std::string, ScreenAnchor> screenAnchors_;
};

}  // namespace kv::lib::desktopkit

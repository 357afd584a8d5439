// The anchor search and target places.
#include "lib/desktopkit/anchor.h"

#include <fmt/format.h>

#include <cmath>

#include "lib/desktopkit/template.h"

namespace kv::lib::desktopkit {
namespace {

// A float truncated toward zero; NaN gives 0 and values beyond a billion are held there, so that no
// configured figure overflows the integer arithmetic after it.
long long Trunc(float v) {
  if (!(v == v)) return 0;
  // The limits are applied before the cast because converting an out-of-range float to an integer
  // is undefined; infinities end up at plus or minus a billion.
  return static_cast<long long>(std::trunc(std::fmax(std::fmin(v, 1e9f), -1e9f)));
}

// A percentage of a pixel size, computed in single precision and truncated.
int Percent(float percent, int size) {
  // 7.5 percent of 500 is 37.5 and gives 37.
  return static_cast<int>(Trunc(percent * static_cast<float>(size) / 100.0f));
}

int Clamp(long long v) {
  if (v > 2147483647LL) return 2147483647;
  if (v < -2147483647LL) return -2147483647;
  return static_cast<int>(v);
}

}  // namespace

Result<ScreenAnchor> AnchorSearch::FindAnchorOnScreen(const platform::RgbaImage& screen,
                                                      const cv::Mat& reference, const TargetRegion& target) {
  const Region& anchor = target.anchor;
  // The label alone is the key, so a later region with the same label gets this position even if
  // its rectangle differs.
  if (auto it = screenAnchors_.find(anchor.Data.Label); it != screenAnchors_.end()) return it->second;
  int w = reference.cols, h = reference.rows;
  cv::Rect cut(Percent(anchor.X, w), Percent(anchor.Y, h), Percent(anchor.Width, w),
               Percent(anchor.Height, h));
  // An empty or negative size becomes an empty rectangle before intersecting; one that hangs over
  // the edge keeps the part inside the reference.
  cv::Rect clipped = cut.width > 0 && cut.height > 0 ? (cut & cv::Rect(0, 0, w, h)) : cv::Rect();
  Template matcher(kNormedCrossCorrelation);
  // Without a usable cut the matcher keeps no template, and the score check below decides the
  // outcome.
  if (clipped.area() > 0) (void)matcher.SetMatchingImage(reference(clipped));
  MatchResult m = matcher.Match(screen, true);
  // Returning before the store keeps failures out of the cache, so the next call searches again.
  if (m.score < confidence_) return Fail(fmt::format("Below given confidence: {:.2f}", m.score));
  ScreenAnchor found{m.x, m.y};
  screenAnchors_[anchor.Data.Label] = found;
  return found;
}

Result<Point> AnchorSearch::Corner(const platform::RgbaImage& screen, const cv::Mat& reference,
                                   const TargetRegion& target) {
  auto anchor = FindAnchorOnScreen(screen, reference, target);
  if (!anchor) return std::unexpected(anchor.error());
  // The difference is cut to whole percent before it is scaled: 30.9 - 20 gives 10, which is 100
  // pixels of a 1000-pixel width and not 109.
  long long dx = Trunc(target.x - target.anchor.X);
  long long dy = Trunc(target.y - target.anchor.Y);
  // The product is formed in long long, where an int size times at most a billion still fits, and
  // only the final sum is clamped to int.
  return Point{Clamp(anchor->x + reference.cols * dx / 100), Clamp(anchor->y + reference.rows * dy / 100)};
}

Result<Point> AnchorSearch::GetTargetCoordinates(const platform::RgbaImage& screen, const cv::Mat& reference,
                                                 const TargetRegion& target, Inset inset) {
  auto corner = Corner(screen, reference, target);
  if (!corner) return corner;
  // The long long 16 keeps the addition from overflowing before Clamp sees it.
  if (inset == Inset::kFixed) return Point{Clamp(corner->x + 16LL), Clamp(corner->y + 16LL)};
  // The percent figure itself is quartered and used as pixels: a width of 12 moves the point 3
  // pixels, whatever the reference size.
  return Point{Clamp(corner->x + Trunc(0.25f * target.width)),
               Clamp(corner->y + Trunc(0.25f * target.height))};
}

Result<Rect> AnchorSearch::GetTargetRegion(const platform::RgbaImage& screen, const cv::Mat& reference,
                                           const TargetRegion& target) {
  auto corner = Corner(screen, reference, target);
  if (!corner) return std::unexpected(corner.error());
  return Rect{corner->x, corner->y, Percent(target.width, reference.cols),
              Percent(target.height, reference.rows)};
}

}  // namespace kv::lib::desktopkit

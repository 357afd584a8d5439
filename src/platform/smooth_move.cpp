// The smooth mouse walk.
#include "platform/smooth_move.h"

#include <algorithm>
#include <cmath>

namespace kv::platform {

double CrudeDistance(double a, double b) {
  a = std::fabs(a);
  b = std::fabs(b);
  return 0.41421356237309515 * std::max(a, b) + std::min(a, b);
}

Result<WalkEnd> RunSmoothWalk(const SmoothWalk& w) {
  double px = static_cast<double>(w.from.x), py = static_cast<double>(w.from.y);
  const double tx = static_cast<double>(w.to.x), ty = static_cast<double>(w.to.y);
  if (CrudeDistance(px - tx, py - ty) <= 1) return WalkEnd::kReached;
  double vx = 0, vy = 0;
  do {
    const double gravity = w.uniform(5.0, 500.0);
    const double d = CrudeDistance(px - tx, py - ty);
    vx += gravity * (tx - px) / d;
    vy += gravity * (ty - py) / d;
    const double n = CrudeDistance(vx, vy);
    if (!(n > 0) || !std::isfinite(n)) {  // the pull cancelled the momentum exactly: start again from rest
      vx = vy = 0;
      continue;
    }
    vx /= n;
    vy /= n;
    const double nx = px + std::floor(vx + 0.5);
    const double ny = py + std::floor(vy + 0.5);
    // The point is unsigned on the way to the display: a negative coordinate counts as too large.
    if (!(nx >= 0 && ny >= 0 && nx < static_cast<double>(w.width) && ny < static_cast<double>(w.height))) {
      return WalkEnd::kEdge;
    }
    px = nx;
    py = ny;
    if (auto posted = w.post(static_cast<std::int64_t>(px), static_cast<std::int64_t>(py)); !posted) {
      return std::unexpected(posted.error());
    }
    if (!SleepMillis(w.uniform(w.low, w.high), w.sleep)) return WalkEnd::kCut;
  } while (CrudeDistance(px - tx, py - ty) > 1);
  return WalkEnd::kReached;
}

}  // namespace kv::platform

// The arithmetic of the smooth mouse walk, apart from the display so that it can be checked on its own.
// The walk pulls the pointer towards the target with a random gravity each step and keeps a momentum
// normalised to a crude length of 1, so each step changes a coordinate by at most 2 pixels.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/input_delay.h"
#include "platform/mouse.h"
#include "platform/result.h"

namespace kv::platform {

// (sqrt(2) - 1) * max(|a|, |b|) + min(|a|, |b|): the larger component takes the small factor, so a purely
// horizontal offset of 10 has a crude length of about 4.14.
double CrudeDistance(double a, double b);

struct SmoothWalk {
  MousePos from;            // where the walk starts (the pointer, cut to whole pixels)
  MousePos to;              // the target
  std::int64_t width = 0;   // the main display's size: a step to x >= width or y >= height (or below 0)
  std::int64_t height = 0;  // ends the walk with false
  double low = 1.0;         // pause after each step: uniform(low, high) ms
  double high = 3.0;
  std::function<double(double, double)> uniform;             // the random source (DeadbeefUniform)
  std::function<Result<>(std::int64_t, std::int64_t)> post;  // moves the pointer to a point
  Sleeper sleep;                                             // empty: plain sleeps
};

enum class WalkEnd {
  kReached,  // the crude distance to the target is 1 or less (at once, posting nothing, when it already is)
  kEdge,     // the next step would have left the display
  kCut,      // a pause was cut short
};

// Runs the walk. A failure of `post` ends the walk with that failure.
Result<WalkEnd> RunSmoothWalk(const SmoothWalk& walk);

}  // namespace kv::platform

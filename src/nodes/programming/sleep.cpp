// The sleep node's behaviour.
#include "nodes/programming/sleep.h"

#include <chrono>
#include <cmath>
#include <string>

#include "runtime/runstate.h"

namespace kv::nodes::programming {

namespace {

// Whole seconds toward zero; below 1 (and NaN) is no sleep. Durations beyond a century are held to one,
// so that no conversion overflows.
std::chrono::seconds WholeSeconds(float duration) {
  if (!(duration >= 1.0f)) return std::chrono::seconds::zero();
  constexpr float kMax = 100.0f * 366 * 24 * 3600;
  if (duration > kMax) duration = kMax;
  return std::chrono::seconds(static_cast<long long>(std::trunc(duration)));
}

}  // namespace

runtime::Outcome<runtime::Reply> SleepNode::Work(const runtime::Context&, std::string_view raw,
                                                 nlohmann::json&) {
  runtime::SleepFor(WholeSeconds(config_.OptDuration));
  return runtime::Reply::Done(runtime::Output::One(std::string(raw)));
}

}  // namespace kv::nodes::programming

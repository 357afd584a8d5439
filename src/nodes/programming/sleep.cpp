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

runtime::Outcome<runtime::Output> SleepNode::OnMessage(const runtime::Context&, std::string_view msg) {
  runtime::SleepFor(WholeSeconds(config_.OptDuration));
  return runtime::Output::One(std::string(msg));
}

}  // namespace kv::nodes::programming

// The image-wait node's behaviour.
#include "nodes/image/wait.h"

#include <algorithm>
#include <chrono>

#include "lib/desktopkit/template.h"
#include "runtime/runstate.h"
#include "runtime/value.h"

namespace kv::nodes::image {

namespace {
// Polls the screen on a steady schedule until a template's match score lies on the wanted side of
// the configured confidence, the time-out passes, an error occurs or the flow stops. Check vets
// the confidence. Work reads the time-out from the raw message and hands it to wait, whose plain
// error text it wraps in a node error code.
constexpr std::chrono::milliseconds kPeriod(200);
}

runtime::Outcome<> WaitNode::Check() {
  if (!ConfidenceInRange(config_.OptConfidence)) {
    return runtime::Failed("Core.Image.Wait.ErrConfidence", std::string(kRangeMessage));
  }
  return {};
}

Result<void> WaitNode::wait(std::int64_t timeout) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto next = start + kPeriod;
  for (;;) {
    // At least a millisecond, so that a stop is noticed also when every check overruns the period.
    auto now = Clock::now();
    // Rounding up keeps the sleep from ending before the due time: 130.4 ms left gives a 131 ms
    // pause.
    auto pause =
        std::max(std::chrono::ceil<std::chrono::milliseconds>(next - now), std::chrono::milliseconds(1));
    if (!runtime::SleepFor(pause)) return Fail("Wait image stopped");
    auto screen = platform::CaptureScreen();
    if (!screen) return std::unexpected(screen.error());
    if (config_.Image.empty()) return Fail("Empty image");
    lib::desktopkit::Template matcher(lib::desktopkit::kNormedCrossCorrelation);
    (void)matcher.SetMatchingImageFromB64(config_.Image);
    float score = matcher.Match(*screen, true).score;
    if (config_.OptCondition == "to-disappear" && score < config_.OptConfidence) return {};
    if (config_.OptCondition == "to-appear" && score > config_.OptConfidence) return {};
    now = Clock::now();
    std::chrono::duration<double> elapsed = now - start;
    // Tested after the score, so a match found by a check that ends late still counts.
    if (timeout != 0 && elapsed.count() > static_cast<double>(timeout)) return Fail("Wait image timed out");
    // A check that took longer than the period is followed by the next one at once.
    next += kPeriod;
    // Missed ticks are dropped, not caught up: if the first check ends at 650 ms, next would be
    // 400 and becomes 650.
    if (next < now) next = now;
  }
}

runtime::Outcome<runtime::Reply> WaitNode::Work(const runtime::Context&, std::string_view raw,
                                                nlohmann::json&) {
  WaitBefore();
  auto timeout = runtime::GetIntValue(raw, config_.OptTimeout);
  if (!timeout) return std::unexpected(std::move(timeout).error());
  if (auto waited = wait(*timeout); !waited)
    return runtime::Failed("Core.Image.Wait.ErrCheckImage", waited.error().text);
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::image

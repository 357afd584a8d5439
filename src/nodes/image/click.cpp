// The image-click node's behaviour.
#include "nodes/image/click.h"

#include <fmt/format.h>

#include <cmath>

#include "lib/desktopkit/template.h"
#include "nodes/image/point_actions.h"

namespace kv::nodes::image {

// Finds a template picture on a fresh screenshot and clicks at an offset from the match. Work
// waits, captures, matches, compares the score with the configured confidence and only then calls
// Click, so a failure in an earlier step leaves the mouse alone. No state is kept between
// messages: the matcher is rebuilt each time.
runtime::Outcome<> ClickNode::Check() {
  if (!ConfidenceInRange(config_.OptConfidence)) {
    return runtime::Failed("Core.Image.Click.ErrOnMessage", std::string(kRangeMessage));
  }
  return {};
}

runtime::Outcome<> ClickNode::Click(int x, int y, float) {
  // The three options are texts taken by position, so a swapped order would still compile.
  return ClickAt({x, y}, {config_.OptButtonType, config_.OptClickType, config_.OptKeyModifier});
}

runtime::Outcome<runtime::Reply> ClickNode::Work(const runtime::Context&, std::string_view, nlohmann::json&) {
  WaitBefore();
  auto screen = CaptureScreen("Core.Image.Click.ErrScreenshot");
  if (!screen) return std::unexpected(std::move(screen).error());
  if (config_.Image.empty()) return runtime::Failed("Core.Image.Click.ErrImage", "Empty image");
  lib::desktopkit::Template matcher(lib::desktopkit::kNormedCrossCorrelation);
  (void)matcher.SetMatchingImageFromB64(config_.Image);  // an unreadable image scores 0
  auto m = matcher.Match(*screen, true);
  if (m.score < config_.OptConfidence) {
    return runtime::Failed(
        "Core.Image.Click.ErrConfidence",
        fmt::format("Max confidence of {:f} is too low. MatchTemplate could not find template "
                    "in scene.",
                    m.score));
  }
  // The offset is scaled first and the sum then cut towards zero: DeltaX 5 at scale 0.5 with the
  // match at 233 gives 235.5, so x is 235.
  const int x = static_cast<int>(std::trunc(config_.DeltaX * m.scale + static_cast<float>(m.x)));
  const int y = static_cast<int>(std::trunc(config_.DeltaY * m.scale + static_cast<float>(m.y)));
  if (auto clicked = Click(x, y, m.scale); !clicked) return std::unexpected(std::move(clicked).error());
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::image

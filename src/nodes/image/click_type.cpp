// The image-click-type node's behaviour.
#include "nodes/image/click_type.h"

#include "nodes/image/point_actions.h"
#include "runtime/value.h"

namespace kv::nodes::image {

// Types a text from the message into a field found by its position relative to an anchor picture.
// Work resolves the text and decodes the reference before it takes the screenshot, then turns the
// first target into a point and passes it to SetText. The anchor search is a member, so what it
// learns in one message carries over to later ones.
ClickTypeNode::ClickTypeNode(ClickTypeNodeConfig config)
    : Worker(std::move(config)),
      regions_(lib::desktopkit::GetRegions(config_.Regions)),
      search_(config_.OptConfidence) {}

runtime::Outcome<> ClickTypeNode::Check() {
  if (!ConfidenceInRange(config_.OptConfidence)) {
    return runtime::Failed("Core.Image.ClickType.ErrOnMessage", std::string(kRangeMessage));
  }
  return {};
}

runtime::Outcome<> ClickTypeNode::SetText(int x, int y, const std::string& text) {
  // OptClearText and OptEnter are both booleans passed by position; swapping them would compile
  // and change what is done to the field.
  return SetTextAt({x, y}, text, {config_.OptCpm, config_.OptClearText, config_.OptEnter});
}

runtime::Outcome<runtime::Reply> ClickTypeNode::Work(const runtime::Context&, std::string_view raw,
                                                     nlohmann::json&) {
  WaitBefore();
  auto text = runtime::GetStringValue(raw, config_.InText);
  if (!text) return std::unexpected(std::move(text).error());
  auto reference = DecodeReference(config_.Image, "Core.Image.ClickType.ErrImage");
  if (!reference) return std::unexpected(std::move(reference).error());
  auto screen = CaptureScreen("Core.Image.ClickType.ErrScreenshot");
  if (!screen) return std::unexpected(std::move(screen).error());
  if (regions_.empty())
    return runtime::Failed(std::string(kInternalCode), "image-click-type: no target region");
  // For a target 40 percent wide and 20 percent high, the quarter inset puts the point 10 pixels
  // right of and 5 below its corner.
  auto point =
      search_.GetTargetCoordinates(*screen, *reference, regions_.front(), lib::desktopkit::Inset::kQuarter);
  if (!point) return runtime::Failed("Core.Image.ClickType.ErrFindAnchor", "Find anchor error");
  if (auto typed = SetText(point->x, point->y, *text); !typed)
    return std::unexpected(std::move(typed).error());
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::image

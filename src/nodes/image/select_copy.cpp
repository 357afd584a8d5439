// The image-select-copy node's behaviour.
#include "nodes/image/select_copy.h"

#include "nodes/image/point_actions.h"
#include "runtime/value.h"

namespace kv::nodes::image {

// The base class takes over `config` first, so the members are built from `config_`; the parameter
// has been moved from by then.
SelectCopyNode::SelectCopyNode(SelectCopyNodeConfig config)
    : Worker(std::move(config)),
      regions_(lib::desktopkit::GetRegions(config_.Regions)),
      search_(config_.OptConfidence) {}

runtime::Outcome<> SelectCopyNode::Check() {
  if (!ConfidenceInRange(config_.OptConfidence)) {
    return runtime::Failed("Core.Image.SelectCopy.ErrConfidence", std::string(kRangeMessage));
  }
  return {};
}

runtime::Outcome<std::string> SelectCopyNode::GetText(int x, int y) { return GetTextAt({x, y}); }

runtime::Outcome<runtime::Reply> SelectCopyNode::Work(const runtime::Context&, std::string_view,
                                                      nlohmann::json& msg) {
  // Tested before WaitBefore, so a node without an image fails without the delay.
  if (config_.Image.empty()) return runtime::Failed("Core.Image.SelectCopy.ErrImage", "Empty image");
  WaitBefore();
  // Decoded ahead of the capture, so a reference that cannot be decoded ends the message before a
  // screenshot is taken.
  auto reference = DecodeReference(config_.Image, "Core.Image.SelectCopy.ErrImage");
  if (!reference) return std::unexpected(std::move(reference).error());
  auto screen = CaptureScreen("Core.Image.SelectCopy.ErrScreenshot");
  if (!screen) return std::unexpected(std::move(screen).error());
  // The factory refuses a configuration without a target.
  if (regions_.empty())
    return runtime::Failed(std::string(kInternalCode), "image-select-copy: no target region");
  auto point =
      search_.GetTargetCoordinates(*screen, *reference, regions_.front(), lib::desktopkit::Inset::kQuarter);
  // Returning here means a missing anchor leaves the pointer, the clipboard and the keyboard
  // untouched.
  if (!point) return runtime::Failed("Core.Image.SelectCopy.ErrFindAnchor", "Find anchor error");
  auto text = GetText(point->x, point->y);
  // Input and clipboard failures from GetTextAt all become this one error, and their own code and
  // text are dropped. Empty text is not a failure and goes on to be stored.
  if (!text) {
    return runtime::Failed("Core.Image.SelectCopy.ClickedInvalidArea",
                           "The clicked area does not contain a text value which can be copied");
  }
  // Work changes `msg` only here, so each earlier failure leaves the message as it arrived.
  if (auto stored = runtime::SetStringValue(msg, config_.OutText, std::move(*text)); !stored) {
    return std::unexpected(std::move(stored).error());
  }
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::image

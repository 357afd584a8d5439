// The get-text and click-text nodes' behaviour.
#include "nodes/ocr/get_text.h"

#include "runtime/value.h"

namespace kv::nodes::ocr {

// Handles one message as a chain of steps: decode the reference picture, capture the screen, place
// the first target, then read its text or click a given text inside it. The first step that fails
// ends the message with its own error. regions_ is worked out once at construction, while
// screenAnchors_ carries the found anchor from one message to the next, so a node instance keeps
// state between calls.
GetTextNode::GetTextNode(GetTextNodeConfig config, std::shared_ptr<ServiceClient> client)
    : GoogleWorker(std::move(config), std::move(client)),
      regions_(getRegions(config_.Regions)),
      screenAnchors_(config_.OptConfidence) {}

runtime::Outcome<Rect> GetTextNode::getTargetCoordinates(const platform::RgbaImage& screen,
                                                         const cv::Mat& reference,
                                                         const TargetRegion& target) {
  auto rect = screenAnchors_.GetTargetRegion(screen, reference, target);
  if (!rect) return runtime::Failed("Core.Ocr.GetText.ErrConfidence", rect.error().text);
  return *rect;
}

runtime::Outcome<runtime::Reply> GetTextNode::Work(const runtime::Context&, std::string_view,
                                                   nlohmann::json& msg) {
  auto reference = DecodeReference(config_.Image, "Core.OCR.GetText.ErrImage");
  if (!reference) return std::unexpected(std::move(reference).error());
  auto screen = CaptureScreen("Core.OCR.GetText.ErrScreenshot");
  if (!screen) return std::unexpected(std::move(screen).error());
  // Checked after the decoding and the capture, so their errors win over a missing target. front()
  // below needs a non-empty vector.
  if (regions_.empty()) return NoTarget("ocr-get-text");
  auto rect = getTargetCoordinates(*screen, *reference, regions_.front());
  if (!rect) return std::unexpected(std::move(rect).error());
  auto text = GetOCRText(client(), *screen, *rect, config_.OptScale);
  if (!text) return std::unexpected(std::move(text).error());
  if (auto set = runtime::SetStringValue(msg, config_.OutText, std::move(*text)); !set) {
    return std::unexpected(std::move(set).error());
  }
  // Encodes msg instead of passing the input on, because msg now holds the text that was read.
  return runtime::Reply::Encode();
}

// The base is built before the members, so the initialisers read config_; the parameter config has
// already been moved from by then.
ClickTextNode::ClickTextNode(ClickTextNodeConfig config, std::shared_ptr<ServiceClient> client)
    : GoogleWorker(std::move(config), std::move(client)),
      regions_(getRegions(config_.Regions)),
      screenAnchors_(config_.OptConfidence) {}

runtime::Outcome<> ClickTextNode::clickText(const platform::RgbaImage& screen, const cv::Mat& reference,
                                            const TargetRegion& target, const std::string& text) {
  auto rect = screenAnchors_.GetTargetRegion(screen, reference, target);
  if (!rect) return runtime::Failed("Core.Ocr.ClickText.ErrConfidence", rect.error().text);
  return ClickText(client(), screen, *rect, text, config_.OptButtonType, config_.OptClickType);
}

runtime::Outcome<runtime::Reply> ClickTextNode::Work(const runtime::Context&, std::string_view raw,
                                                     nlohmann::json&) {
  auto text = runtime::GetStringValue(raw, config_.InText);
  if (!text) return std::unexpected(std::move(text).error());
  // Refused before the picture is decoded or the screen captured, so an empty text costs neither a
  // screenshot nor a request.
  if (text->empty()) return runtime::Failed("Core.OCR.ClickTexts.ErrText", "Text field can not be empty");
  auto reference = DecodeReference(config_.Image, "Core.OCR.ClickText.ErrImage");
  if (!reference) return std::unexpected(std::move(reference).error());
  auto screen = CaptureScreen("Core.OCR.ClickText.ErrScreenshot");
  if (!screen) return std::unexpected(std::move(screen).error());
  if (regions_.empty()) return NoTarget("ocr-click-text");
  if (auto clicked = clickText(*screen, *reference, regions_.front(), *text); !clicked) {
    return std::unexpected(std::move(clicked).error());
  }
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::ocr

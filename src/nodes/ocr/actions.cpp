// The ocr-actions node's behaviour.
#include "nodes/ocr/actions.h"

#include "runtime/value.h"

namespace kv::nodes::ocr {

// Works through the configured targets in order on a single screenshot, reading text from some and
// clicking text in others. OCRActionsNode checks that a client exists and hands the message to its
// inner Steps worker, whose Work does the job. For each target, Steps locates the rectangle by
// comparing the screen with the reference image, then calls the text service on it. The first
// error returned ends the run.
OCRActionsNode::OCRActionsNode(OCRActionsNodeConfig config, std::shared_ptr<ServiceClient> client)
    : steps_(std::move(config), std::move(client)) {}

runtime::Outcome<runtime::Output> OCRActionsNode::OnMessage(const runtime::Context& ctx,
                                                            std::string_view msg) {
  if (!steps_.has_client()) {
    return runtime::Failed("Core.OCR.Actions.ErrCredentials", "Credentials missing or failed");
  }
  return steps_.OnMessage(ctx, msg);
}

// The base class is built first and takes over the configuration, so the members read config_ and
// not the parameter, which has been moved from.
OCRActionsNode::Steps::Steps(OCRActionsNodeConfig config, std::shared_ptr<ServiceClient> client)
    : GoogleWorker(std::move(config), std::move(client)),
      regions_(getRegions(config_.Regions)),
      screenAnchors_(config_.OptConfidence) {}

runtime::Outcome<Rect> OCRActionsNode::Steps::getTargetRegion(const platform::RgbaImage& screen,
                                                              const cv::Mat& reference,
                                                              const TargetRegion& target) {
  auto rect = screenAnchors_.GetTargetRegion(screen, reference, target);
  if (!rect) return runtime::Failed("Core.OCR.Actions.ErrFindAnchor", "Find anchor error");
  return *rect;
}

runtime::Outcome<runtime::Reply> OCRActionsNode::Steps::Work(const runtime::Context&, std::string_view raw,
                                                             nlohmann::json& msg) {
  // The reference and the screenshot are taken once, before the loop. Later targets are therefore
  // located on the screen as it was before any click made here.
  auto reference = DecodeReference(config_.Image, "Core.OCR.Actions.ErrImage");
  if (!reference) return std::unexpected(std::move(reference).error());
  auto screen = CaptureScreen("Core.OCR.Actions.ErrScreenshot");
  if (!screen) return std::unexpected(std::move(screen).error());
  for (const TargetRegion& target : regions_) {
    bool reads = target.namespace_ == "Core.OCR.GetText";
    bool clicks = target.namespace_ == "Core.OCR.ClickText";
    // Other targets are skipped before the anchor search, so one that cannot be found does not
    // fail the message.
    if (!reads && !clicks) continue;
    auto rect = getTargetRegion(*screen, *reference, target);
    if (!rect) return std::unexpected(std::move(rect).error());
    if (reads) {
      auto scale = static_cast<float>(PropertyNumber(target, "optScale"));
      runtime::Var out{PropertyText(target, "outText.name"), PropertyText(target, "outText.scope")};
      auto text = GetOCRText(client(), *screen, *rect, scale);
      if (!text) return std::unexpected(std::move(text).error());
      if (auto set = runtime::SetStringValue(msg, out, std::move(*text)); !set) {
        return std::unexpected(std::move(set).error());
      }
      continue;
    }
    // Read from raw, not msg: text that an earlier target wrote into msg is not seen by a click
    // step.
    runtime::Var in{PropertyText(target, "inText.name"), PropertyText(target, "inText.scope")};
    auto wanted = runtime::GetStringValue(raw, in);  // a failing read matches nothing
    // When the read fails, ClickText is called with an empty string instead of the step ending
    // with the read's error.
    auto clicked = ClickText(client(), *screen, *rect, wanted ? *wanted : std::string(),
                             PropertyText(target, "optButtonType"), PropertyText(target, "optClickType"));
    if (!clicked) return std::unexpected(std::move(clicked).error());
  }
  return runtime::Reply::Encode();
}

runtime::Outcome<> OCRActionsNode::Validate(const OCRActionsNodeConfig& config) {
  // Uses the same getRegions as the Steps constructor, so the check and the run agree on what
  // counts as a target.
  if (getRegions(config.Regions).empty())
    return runtime::Failed("Core.OCR.Actions.ErrNoTarget", "No target selected");
  return {};
}

}  // namespace kv::nodes::ocr

// The image-capture node's behaviour.
#include "nodes/image/capture.h"

#include "platform/home.h"
#include "platform/screen_files.h"
#include "runtime/value.h"

namespace kv::nodes::image {

// Saves the part of the screen that lies at a known place relative to an anchor picture and puts
// the file's path into the message. Work settles the path, takes the screenshot and passes both to
// getImage, which asks search_ for the rectangle and lets CaptureImage crop, encode and write it.
// regions_ and search_ live as long as the node, so an anchor position found for one message
// serves the next.
runtime::Outcome<> CaptureImage(const platform::RgbaImage& screen, lib::desktopkit::Rect rect,
                                const std::string& path) {
  platform::RgbaImage part = lib::desktopkit::Crop(screen, rect);
  auto png = lib::desktopkit::EncodePng(part);
  if (!png) return runtime::Failed("Core.Image.Capture.ErrPngEncode", png.error().text);
  if (auto written = platform::WriteFileWithMode(path, *png, 0644); !written) {
    return runtime::Failed("Core.Image.Capture.ErrPngWrite", written.error().text);
  }
  return {};
}

// config_ belongs to the Worker base, which is built before the members, so both read it and not
// the moved-from parameter.
CaptureNode::CaptureNode(CaptureNodeConfig config)
    : Worker(std::move(config)),
      regions_(lib::desktopkit::GetRegions(config_.Regions)),
      search_(config_.OptConfidence) {}

runtime::Outcome<> CaptureNode::Check() {
  if (!ConfidenceInRange(config_.OptConfidence)) {
    return runtime::Failed("Core.Image.Capture.ErrConfidence", std::string(kRangeMessage));
  }
  return {};
}

runtime::Outcome<> CaptureNode::getImage(const platform::RgbaImage& screen, const cv::Mat& reference,
                                         const lib::desktopkit::TargetRegion& target,
                                         const std::string& path) {
  // With the reference shown unscaled at (123, 77) and the target at (100, 50) inside it, the
  // rectangle starts at (223, 127).
  auto rect = search_.GetTargetRegion(screen, reference, target);
  if (!rect) return runtime::Failed("Core.Image.Capture.ErrConfidence", rect.error().text);
  return CaptureImage(screen, *rect, path);
}

runtime::Outcome<runtime::Reply> CaptureNode::Work(const runtime::Context&, std::string_view raw,
                                                   nlohmann::json& msg) {
  auto path = runtime::GetStringValue(raw, config_.InSaveFilePath);
  if (!path) return std::unexpected(std::move(path).error());
  WaitBefore();
  if (path->empty()) {
    // The created file reserves a unique name: for capture-123 the PNG goes to capture-123.png,
    // and the reserved file stays beside it, empty.
    auto temp = platform::CreateTempFile(platform::TempDir(), "capture-");
    if (!temp) return runtime::Failed("Core.Image.Capture.ErrTempFile", temp.error().text);
    *path = *temp + ".png";
  }
  auto reference = DecodeReference(config_.Image, "Core.Image.Capture.ErrImage");
  if (!reference) return std::unexpected(std::move(reference).error());
  auto screen = CaptureScreen("Core.Image.Capture.ErrScreenshot");
  if (!screen) return std::unexpected(std::move(screen).error());
  // front() on an empty vector is undefined, so this has to come before it.
  if (regions_.empty()) return runtime::Failed(std::string(kInternalCode), "image-capture: no target region");
  if (auto got = getImage(*screen, *reference, regions_.front(), *path); !got) {
    return std::unexpected(std::move(got).error());
  }
  // Looked at after the PNG is written, so this failure leaves the file in place; it also makes
  // the dereference below valid.
  if (!HasName(config_.OutFilePath)) {
    return runtime::Failed("Core.Image.Capture.ErrOutPath", "Output file path field can not be empty");
  }
  msg[config_.OutFilePath->Name] = *path;
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::image

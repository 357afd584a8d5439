// Targets, reference picture, screenshot and target properties of the screen-based OCR nodes.
#include "nodes/ocr/targets.h"

#include "json/path.h"
#include "lib/codec/codec.h"
#include "lib/desktopkit/picture.h"

namespace kv::nodes::ocr {

// The order of the result is the order in which targets are acted on, so callers should keep it.
std::vector<TargetRegion> getRegions(const std::vector<Region>& regions) {
  return lib::desktopkit::GetRegions(regions);
}

// The two stages share the caller's code and differ only in the message, so the text alone tells
// bad base64 from bytes that are no readable picture.
runtime::Outcome<cv::Mat> DecodeReference(const std::string& image, const std::string& code) {
  auto bytes = lib::codec::Base64Decode(image);
  if (!bytes) return runtime::Failed(code, "Image b64 decode error");
  auto picture = lib::desktopkit::DecodeImage(*bytes);
  if (!picture) return runtime::Failed(code, "Image decode error");
  return std::move(*picture);
}

runtime::Outcome<platform::RgbaImage> CaptureScreen(const std::string& code) {
  auto screen = platform::CaptureScreen();
  if (!screen) return runtime::Failed(code, screen.error().text);
  return std::move(*screen);
}

// The properties are written out as JSON text for each lookup because json::Get reads text, so
// every call costs a full dump.
std::string PropertyText(const TargetRegion& target, std::string_view path) {
  auto v = json::Get(target.properties.dump(), path);
  return v ? v->Str() : std::string();
}

// A result of 0 may be a stored zero or a missing path; callers cannot tell them apart.
double PropertyNumber(const TargetRegion& target, std::string_view path) {
  auto v = json::Get(target.properties.dump(), path);
  return v ? v->Num() : 0;
}

std::unexpected<runtime::Error> NoTarget(std::string_view type) {
  return runtime::Faulted(std::string(type) + ": the regions hold no target");
}

}  // namespace kv::nodes::ocr

// The screen-image nodes' shared steps.
#include "nodes/image/image_node.h"

#include "lib/codec/codec.h"

namespace kv::nodes::image {

// Wraps the capture, decoding and region steps so that each caller's own error code goes with the
// failure. Nothing is kept between calls, and the images are moved out to the caller.
runtime::Outcome<platform::RgbaImage> CaptureScreen(const std::string& code) {
  auto screen = platform::CaptureScreen();
  if (!screen) return runtime::Failed(code, screen.error().text);
  return std::move(*screen);
}

runtime::Outcome<cv::Mat> DecodeReference(const std::string& image, const std::string& code) {
  if (image.empty()) return runtime::Failed(code, "Empty image");
  auto bytes = lib::codec::Base64Decode(image);
  if (!bytes) return runtime::Failed(code, "Image b64 decode error");
  auto decoded = lib::desktopkit::DecodeImage(*bytes);
  if (!decoded) return runtime::Failed(code, "Image decode error");
  return std::move(*decoded);
}

runtime::Outcome<> RequireTarget(const std::vector<lib::desktopkit::Region>& regions,
                                 const std::string& code) {
  // Uses the same GetRegions filter as the node constructors, so passing here means the node's own
  // list will hold a target.
  if (lib::desktopkit::GetRegions(regions).empty()) return runtime::Failed(code, "No target selected");
  return {};
}

}  // namespace kv::nodes::image

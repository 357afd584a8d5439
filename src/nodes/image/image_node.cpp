// The screen-image nodes' shared steps.
#include "nodes/image/image_node.h"

#include "json/writer.h"
#include "lib/codec/codec.h"

namespace kv::nodes::image {

runtime::Outcome<runtime::Output> ImageNode::OnMessage(const runtime::Context& ctx, std::string_view msg) {
  auto decoded = runtime::DecodeMessage(msg);
  if (!decoded) return runtime::Failed(parse_code_, "Message parse error");
  if (auto checked = Check(); !checked) return std::unexpected(std::move(checked).error());
  auto fail = [&](runtime::Error e) -> runtime::Outcome<runtime::Output> {
    if (common_.ContinueOnError && e.Code != kInternalCode) return runtime::Output::None();
    return std::unexpected(std::move(e));
  };
  auto reply = Work(ctx, msg, *decoded);
  if (!reply) return fail(std::move(reply).error());
  runtime::Output out;
  if (reply->output) {
    out = std::move(*reply->output);
  } else {
    auto text = json::Write(*decoded);
    if (!text) return fail(runtime::NewError(parse_code_, text.error().text));
    out = runtime::Output::One(std::move(*text));
  }
  runtime::Delay(common_.DelayAfter);
  return out;
}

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

}  // namespace kv::nodes::image

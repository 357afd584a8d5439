// The image-find node's behaviour.
#include "nodes/image/find.h"

#include <fmt/format.h>

#include "lib/desktopkit/template.h"

namespace kv::nodes::image {

// Looks for a template picture on a fresh screenshot and reports its position and score in the
// message. Work goes from capture to match to threshold to output names, and the first step that
// fails decides the error code. The message is written only after the last check, so a failure
// leaves it as it came.
runtime::Outcome<> FindNode::Check() {
  if (!ConfidenceInRange(config_.OptConfidence)) {
    return runtime::Failed("Core.Image.Find.ErrConfidence", std::string(kRangeMessage));
  }
  return {};
}

runtime::Outcome<runtime::Reply> FindNode::Work(const runtime::Context&, std::string_view,
                                                nlohmann::json& msg) {
  WaitBefore();
  auto screen = CaptureScreen("Core.Image.Find.ErrScreenshot");
  if (!screen) return std::unexpected(std::move(screen).error());
  if (config_.Image.empty()) return runtime::Failed("Core.Image.Find.ErrImage", "Empty image");
  lib::desktopkit::Template matcher(lib::desktopkit::kNormedCrossCorrelation);
  (void)matcher.SetMatchingImageFromB64(config_.Image);  // an unreadable image scores 0
  auto m = matcher.Match(*screen, true);
  // A score equal to the configured confidence passes.
  if (m.score < config_.OptConfidence) {
    return runtime::Failed(
        "Core.Image.Find.ErrConfidence",
        fmt::format("Max confidence of {:f} is too low. MatchTemplate could not find template "
                    "in scene.",
                    m.score));
  }
  // The three names are checked together before the first write, so the message never gets a
  // position without its score; the dereferences below rely on this.
  if (!HasName(config_.OutX) || !HasName(config_.OutY) || !HasName(config_.OutConfidence)) {
    return runtime::Failed("Core.Image.Find.ErrOut", "Output field can not be empty");
  }
  msg[config_.OutX->Name] = m.x;
  msg[config_.OutY->Name] = m.y;
  msg[config_.OutConfidence->Name] = json::detail::ShortestAsDouble(m.score);
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::image

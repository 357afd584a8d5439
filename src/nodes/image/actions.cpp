// The image-actions node's behaviour and its steps.
#include "nodes/image/actions.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "nodes/image/capture.h"
#include "nodes/image/point_actions.h"
#include "runtime/value.h"
#include "runtime/var.h"

namespace kv::nodes::image {
namespace {

using lib::desktopkit::TargetRegion;
using Json = nlohmann::json;

// Uses the internal code, which the tests expect to be reported even with ContinueOnError. The
// text names target and key, as in: target "field": property "optCpm" is missing or not a number.
runtime::Error BadProperty(const TargetRegion& target, const char* key, const char* kind) {
  return runtime::NewError(
      std::string(kInternalCode),
      "image-actions: target \"" + target.label + "\": property \"" + key + "\" is missing or not " + kind);
}

// A missing key and a value of another type are treated alike, and there is no default. Properties
// that are not an object at all end here too, since find() then returns end().
runtime::Outcome<std::string> StringProperty(const TargetRegion& target, const char* key) {
  auto it = target.properties.find(key);
  if (it == target.properties.end() || !it->is_string())
    return std::unexpected(BadProperty(target, key, "a text"));
  return it->get<std::string>();
}

// Takes a JSON true or false and nothing else; 1 or "true" is refused.
runtime::Outcome<bool> BoolProperty(const TargetRegion& target, const char* key) {
  auto it = target.properties.find(key);
  if (it == target.properties.end() || !it->is_boolean()) {
    return std::unexpected(BadProperty(target, key, "a boolean"));
  }
  return it->get<bool>();
}

// Integers and fractions both pass and come back as double, while a number written as text, such
// as "10", is refused.
runtime::Outcome<double> NumberProperty(const TargetRegion& target, const char* key) {
  auto it = target.properties.find(key);
  if (it == target.properties.end() || !it->is_number())
    return std::unexpected(BadProperty(target, key, "a number"));
  return it->get<double>();
}

// {"scope": "...", "name": "..."} as a value reference.
runtime::Outcome<std::optional<runtime::Var>> VarProperty(const TargetRegion& target, const char* key) {
  auto it = target.properties.find(key);
  if (it == target.properties.end() || !it->is_object()) {
    return std::unexpected(BadProperty(target, key, "a value reference"));
  }
  auto scope = it->find("scope");
  auto name = it->find("name");
  // The end checks must stand before the type checks, as an iterator at the end may not be
  // dereferenced.
  if (scope == it->end() || !scope->is_string() || name == it->end() || !name->is_string()) {
    return std::unexpected(BadProperty(target, key, "a value reference"));
  }
  // The name comes first in Var, the reverse of the usual order in the JSON; both are strings, so
  // swapping them would still compile.
  return runtime::Var{name->get<std::string>(), scope->get<std::string>()};
}

// A whole number of characters per minute, held within the 64-bit range (NaN gives 0).
std::int64_t WholeCpm(double v) {
  // NaN compares false with both limits below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  // The cast is undefined for values outside the 64-bit range, whose top is about 9.22e18. The
  // limit lies slightly below, so everything from 9.2e18 up becomes the maximum.
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  // Cuts towards zero: 0.9 gives 0, 1000.5 gives 1000 and -0.5 gives 0.
  return static_cast<std::int64_t>(std::trunc(v));
}

}  // namespace

// The argument has been moved into the base class by the time the members are set up, so they must
// read config_ and not config.
ImageActionsNode::ImageActionsNode(ImageActionsNodeConfig config)
    : Worker(std::move(config)),
      regions_(lib::desktopkit::GetRegions(config_.Regions)),
      search_(config_.OptConfidence) {}

// The image is checked before the range, so a configuration with both faults reports the empty
// image.
runtime::Outcome<> ImageActionsNode::Check() {
  if (config_.Image.empty()) return runtime::Failed("Core.Image.ImageActions.ErrImage", "Empty image");
  if (!ConfidenceInRange(config_.OptConfidence)) {
    return runtime::Failed("Core.Image.ImageActions.ErrOnMessage", std::string(kRangeMessage));
  }
  return {};
}

runtime::Outcome<lib::desktopkit::Point> ImageActionsNode::PointOf(const cv::Mat& reference,
                                                                   const platform::RgbaImage& screen,
                                                                   const TargetRegion& target) {
  // search_ belongs to the node and outlives a message, which lets it keep an anchor's position.
  // Any failure of the search is reported as the one anchor error.
  auto point = search_.GetTargetCoordinates(screen, reference, target, lib::desktopkit::Inset::kFixed);
  if (!point) return runtime::Failed("Core.Image.Actions.ErrFindAnchor", "Find anchor error");
  return *point;
}

// The anchor is looked up first, so a missing anchor is reported ahead of a bad property. All
// properties are read before ClickAt, so a fault in one of them leaves the pointer where it was.
runtime::Outcome<> ImageActionsNode::click(const cv::Mat& reference, const platform::RgbaImage& screen,
                                           const TargetRegion& target) {
  auto point = PointOf(reference, screen, target);
  if (!point) return std::unexpected(std::move(point).error());
  auto button = StringProperty(target, "optButtonType");
  if (!button) return std::unexpected(std::move(button).error());
  auto type = StringProperty(target, "optClickType");
  if (!type) return std::unexpected(std::move(type).error());
  auto modifier = StringProperty(target, "optKeyModifier");
  if (!modifier) return std::unexpected(std::move(modifier).error());
  return ClickAt(*point, {*button, *type, *modifier});
}

// Takes the text from the raw message as it arrived, so a value that an earlier step stored in msg
// is not seen here.
runtime::Outcome<> ImageActionsNode::clicktype(const cv::Mat& reference, const platform::RgbaImage& screen,
                                               const TargetRegion& target, std::string_view raw) {
  auto point = PointOf(reference, screen, target);
  if (!point) return std::unexpected(std::move(point).error());
  auto in = VarProperty(target, "inText");
  if (!in) return std::unexpected(std::move(in).error());
  auto enter = BoolProperty(target, "optEnter");
  if (!enter) return std::unexpected(std::move(enter).error());
  auto cpm = NumberProperty(target, "optCpm");
  if (!cpm) return std::unexpected(std::move(cpm).error());
  // Only checks that the number is there; the search runs with the node's own OptConfidence.
  if (auto confidence = NumberProperty(target, "optConfidence"); !confidence) {
    return std::unexpected(std::move(confidence).error());
  }
  auto text = runtime::GetStringValue(raw, *in);
  return SetTextAt(*point, text ? *text : std::string(), {WholeCpm(*cpm), false, *enter});
}

runtime::Outcome<> ImageActionsNode::selectcopy(const cv::Mat& reference, const platform::RgbaImage& screen,
                                                const TargetRegion& target, Json& msg) {
  auto point = PointOf(reference, screen, target);
  if (!point) return std::unexpected(std::move(point).error());
  // The destination is resolved before the click, so a bad reference cannot disturb the field or
  // the clipboard.
  auto out = VarProperty(target, "outText");
  if (!out) return std::unexpected(std::move(out).error());
  auto text = GetTextAt(*point);
  if (!text) return std::unexpected(std::move(text).error());
  return runtime::SetInterfaceValue(msg, *out, Json(std::move(*text)));
}

runtime::Outcome<> ImageActionsNode::capture(const cv::Mat& reference, const platform::RgbaImage& screen,
                                             const TargetRegion& target, Json& msg) {
  // Needs the whole rectangle and not a point, and cuts it from the capture made at the start, so
  // effects of earlier steps are not in the file.
  auto rect = search_.GetTargetRegion(screen, reference, target);
  if (!rect) return runtime::Failed("Core.Image.Actions.ErrFindAnchor", "Find anchor error");
  auto in = VarProperty(target, "inSaveFilePath");
  if (!in) return std::unexpected(std::move(in).error());
  auto out = VarProperty(target, "outFilePath");
  if (!out) return std::unexpected(std::move(out).error());
  // The path is read from the message as the earlier steps have left it.
  auto path = runtime::GetStringValue(msg.dump(-1, ' ', false, Json::error_handler_t::replace), *in);
  std::string file = path ? *path : std::string();
  if (file.empty())
    return runtime::Failed("Core.Image.Actions.ErrCapturePath", "Capture path can not be empty");
  // The path goes into the message only once the file has been written.
  if (auto captured = CaptureImage(screen, *rect, file); !captured) return captured;
  return runtime::SetInterfaceValue(msg, *out, Json(file));
}

runtime::Outcome<runtime::Reply> ImageActionsNode::Work(const runtime::Context&, std::string_view raw,
                                                        Json& msg) {
  WaitBefore();
  auto reference = DecodeReference(config_.Image, "Core.Image.ImageActions.ErrImage");
  if (!reference) return std::unexpected(std::move(reference).error());
  // One capture serves all steps, so a step that changes what is shown does not affect where the
  // later ones look.
  auto screen = CaptureScreen("Core.Image.ImageActions.ErrScreenshot");
  if (!screen) return std::unexpected(std::move(screen).error());
  for (const TargetRegion& target : regions_) {
    runtime::Outcome<> step;
    if (target.namespace_ == "Core.Image.Click") {
      step = click(*reference, *screen, target);
    } else if (target.namespace_ == "Core.Image.ClickType") {
      step = clicktype(*reference, *screen, target, raw);
    } else if (target.namespace_ == "Core.Image.SelectCopy") {
      step = selectcopy(*reference, *screen, target, msg);
    } else if (target.namespace_ == "Core.Image.Capture") {
      step = capture(*reference, *screen, target, msg);
    } else {
      // A target of an unknown kind is skipped without an error.
      continue;
    }
    // The first failure ends the message; clicks made and files written by earlier steps are not
    // undone.
    if (!step) return std::unexpected(std::move(step).error());
  }
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::image

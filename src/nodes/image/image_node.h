// The shape every screen-image node shares: decode the message, run the node's checks that no
// ContinueOnError drops, then its work (which sleeps DelayBefore where its steps say), encode the message,
// sleep DelayAfter. A work failure is dropped with ContinueOnError (the input then passes on unchanged)
// unless it is a fault inside the node ("Core.ErrInternal"), which always reaches the engine.
#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/desktopkit/picture.h"
#include "platform/screen.h"
#include "runtime/node.h"
#include "runtime/runstate.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::image {

inline constexpr std::string_view kRangeMessage = "The confidence should be in 0.00 - 1.00 range";
inline constexpr std::string_view kInternalCode = "Core.ErrInternal";

// 0 to 1 inclusive; NaN is outside.
inline bool ConfidenceInRange(float c) { return c >= 0.0f && c <= 1.0f; }

class ImageNode : public runtime::Node {
 public:
  runtime::Outcome<> OnClose(const runtime::Context&) override { return {}; }
  runtime::Outcome<runtime::Output> OnMessage(const runtime::Context& ctx, std::string_view msg) final;

  const runtime::CommonProperties& common() const { return common_; }

 protected:
  ImageNode(runtime::CommonProperties common, std::string parse_code)
      : common_(std::move(common)), parse_code_(std::move(parse_code)) {}

  // Runs before any delay; its failure reaches the engine whatever ContinueOnError says.
  virtual runtime::Outcome<> Check() { return {}; }
  // The node's steps. raw: the message as received; msg: the decoded message, for the writes.
  virtual runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                                nlohmann::json& msg) = 0;
  // Sleeps DelayBefore (ends early when the flow stops).
  void SleepBefore() const { runtime::Delay(common_.DelayBefore); }

 private:
  runtime::CommonProperties common_;
  std::string parse_code_;
};

// A fresh capture of the main display; a failure is `code` with the capture's text.
runtime::Outcome<platform::RgbaImage> CaptureScreen(const std::string& code);

// The reference screenshot of a region node: empty text, base64 and image decoding failures are `code`
// with "Empty image", "Image b64 decode error" and "Image decode error".
runtime::Outcome<cv::Mat> DecodeReference(const std::string& image, const std::string& code);

// True when a value reference names a message key (present, with a non-empty name).
inline bool HasName(const std::optional<runtime::Var>& v) { return v && !v->Name.empty(); }

}  // namespace kv::nodes::image

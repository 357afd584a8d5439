// The screen-based text-recognition nodes that act on one target: "ocr-get-text" reads the text inside
// the first target of its regions, "ocr-click-text" clicks a given text inside it. The target is placed
// on a fresh screenshot through its anchor, found once and then cached for the node's lifetime.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/decode.h"
#include "nodes/ocr/ocr_factory.h"
#include "nodes/ocr/screen_text.h"
#include "nodes/ocr/targets.h"
#include "runtime/var.h"
#include "session/credentials.h"

namespace kv::nodes::ocr {

struct GetTextNodeConfig {
  runtime::CommonProperties Common;
  std::string Image;
  std::optional<runtime::Var> OutText;
  std::vector<Region> Regions;
  float OptConfidence = 0;
  std::string OptChannel;
  std::optional<session::Credentials> OptCredentials;
  float OptScale = 0;
};
KV_JSON_RECORD(GetTextNodeConfig, KV_EMBED(Common), KV_FIELD(Image), KV_FIELD(OutText), KV_FIELD(Regions),
               KV_FIELD(OptConfidence), KV_FIELD(OptChannel), KV_FIELD(OptCredentials), KV_FIELD(OptScale))

class GetTextNode : public GoogleWorker<GetTextNode, GetTextNodeConfig> {
 public:
  GetTextNode(GetTextNodeConfig config, std::shared_ptr<ServiceClient> client);
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Ocr.GetText", "Core.Ocr.GetText.ErrOnMessage");
  }
  static ClientSetup Client() { return ClientSetup::Of(Service::kVision, "Core.Ocr.GetText"); }
  static void CreationFailed(std::string_view config, const runtime::Error& e) {
    ReportNotCreated("ocr-get-text", config, e);
  }

  const std::vector<TargetRegion>& regions() const { return regions_; }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  // The target's rectangle on the screen; a refused anchor is "Core.Ocr.GetText.ErrConfidence".
  runtime::Outcome<Rect> getTargetCoordinates(const platform::RgbaImage& screen, const cv::Mat& reference,
                                              const TargetRegion& target);

  std::vector<TargetRegion> regions_;
  lib::desktopkit::AnchorSearch screenAnchors_;
};

struct ClickTextNodeConfig {
  runtime::CommonProperties Common;
  std::string Image;
  std::vector<Region> Regions;
  std::optional<runtime::Var> InText;
  float OptConfidence = 0;
  std::string OptChannel;
  std::optional<session::Credentials> OptCredentials;
  std::string OptButtonType;
  std::string OptClickType;
};
KV_JSON_RECORD(ClickTextNodeConfig, KV_EMBED(Common), KV_FIELD(Image), KV_FIELD(Regions), KV_FIELD(InText),
               KV_FIELD(OptConfidence), KV_FIELD(OptChannel), KV_FIELD(OptCredentials),
               KV_FIELD(OptButtonType), KV_FIELD(OptClickType))

// Returns nothing: its input passes on.
class ClickTextNode : public GoogleWorker<ClickTextNode, ClickTextNodeConfig> {
 public:
  ClickTextNode(ClickTextNodeConfig config, std::shared_ptr<ServiceClient> client);
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Ocr.ClickText", "Core.OCR.ClickText.ErrOnMessage");
  }
  static ClientSetup Client() { return ClientSetup::Of(Service::kVision, "Core.Ocr.ClickText"); }
  static void CreationFailed(std::string_view config, const runtime::Error& e) {
    ReportNotCreated("ocr-click-text", config, e);
  }

  const std::vector<TargetRegion>& regions() const { return regions_; }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  // Places the target (a refused anchor is "Core.Ocr.ClickText.ErrConfidence") and clicks text inside it.
  runtime::Outcome<> clickText(const platform::RgbaImage& screen, const cv::Mat& reference,
                               const TargetRegion& target, const std::string& text);

  std::vector<TargetRegion> regions_;
  lib::desktopkit::AnchorSearch screenAnchors_;
};

}  // namespace kv::nodes::ocr

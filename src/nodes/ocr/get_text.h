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

class GetTextNode : public common::google::GoogleNode {
 public:
  GetTextNode(GetTextNodeConfig config, std::shared_ptr<ServiceClient> client);

  const std::vector<TargetRegion>& regions() const { return regions_; }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  // The target's rectangle on the screen; a refused anchor is "Core.Ocr.GetText.ErrConfidence".
  runtime::Outcome<Rect> getTargetCoordinates(const platform::RgbaImage& screen, const cv::Mat& reference,
                                              const TargetRegion& target);

  GetTextNodeConfig config_;
  std::vector<TargetRegion> regions_;
  lib::desktopkit::AnchorSearch screenAnchors_;
};

class GetTextNodeFactory : public OcrNodeFactory<GetTextNode, GetTextNodeConfig> {
 public:
  GetTextNodeFactory()
      : OcrNodeFactory("ocr-get-text", {"Core.Ocr.GetText.ErrOnCreate", "Core.Ocr.GetText.ErrCredentials",
                                        "Core.Ocr.GetText.ErrSession"}) {}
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
class ClickTextNode : public common::google::GoogleNode {
 public:
  ClickTextNode(ClickTextNodeConfig config, std::shared_ptr<ServiceClient> client);

  const std::vector<TargetRegion>& regions() const { return regions_; }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  // Places the target (a refused anchor is "Core.Ocr.ClickText.ErrConfidence") and clicks text inside it.
  runtime::Outcome<> clickText(const platform::RgbaImage& screen, const cv::Mat& reference,
                               const TargetRegion& target, const std::string& text);

  ClickTextNodeConfig config_;
  std::vector<TargetRegion> regions_;
  lib::desktopkit::AnchorSearch screenAnchors_;
};

class ClickTextNodeFactory : public OcrNodeFactory<ClickTextNode, ClickTextNodeConfig> {
 public:
  ClickTextNodeFactory()
      : OcrNodeFactory("ocr-click-text",
                       {"Core.Ocr.ClickText.ErrOnCreate", "Core.Ocr.ClickText.ErrCredentials",
                        "Core.Ocr.ClickText.ErrSession"}) {}
};

}  // namespace kv::nodes::ocr

// "ocr-actions": one node that, on one screenshot, reads or clicks text in each of several targets, by
// each target's namespace ("Core.OCR.GetText", "Core.OCR.ClickText"; other targets are skipped).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/decode.h"
#include "nodes/ocr/ocr_factory.h"
#include "nodes/ocr/screen_text.h"
#include "nodes/ocr/targets.h"
#include "session/credentials.h"

namespace kv::nodes::ocr {

struct OCRActionsNodeConfig {
  runtime::CommonProperties Common;
  std::vector<Region> Regions;
  std::string Image;
  float OptConfidence = 0;
  std::string OptChannel;
  std::optional<session::Credentials> OptCredentials;
};
KV_JSON_RECORD(OCRActionsNodeConfig, KV_EMBED(Common), KV_FIELD(Regions), KV_FIELD(Image),
               KV_FIELD(OptConfidence), KV_FIELD(OptChannel), KV_FIELD(OptCredentials))

// The first failing step ends the message with its failure; the steps before it stay done. Get-text steps
// write into the message the node sends; click-text steps read their text from the message as it arrived.
class OCRActionsNode : public runtime::Node {
 public:
  OCRActionsNode(OCRActionsNodeConfig config, std::shared_ptr<ServiceClient> client);

  // Without a client the node answers at once with "Core.OCR.Actions.ErrCredentials", whatever
  // ContinueOnError says (the factory never makes such a node).
  runtime::Outcome<runtime::Output> OnMessage(const runtime::Context& ctx, std::string_view msg) override;
  runtime::Outcome<> OnClose(const runtime::Context& ctx) override { return steps_.OnClose(ctx); }

  const std::vector<TargetRegion>& regions() const { return steps_.regions(); }

 private:
  class Steps : public common::google::GoogleNode {
   public:
    Steps(OCRActionsNodeConfig config, std::shared_ptr<ServiceClient> client);
    const std::vector<TargetRegion>& regions() const { return regions_; }
    bool has_client() const { return client_ptr() != nullptr; }

   protected:
    runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                          nlohmann::json& msg) override;

   private:
    // The target's rectangle; any failure is "Core.OCR.Actions.ErrFindAnchor" "Find anchor error".
    runtime::Outcome<Rect> getTargetRegion(const platform::RgbaImage& screen, const cv::Mat& reference,
                                           const TargetRegion& target);

    OCRActionsNodeConfig config_;
    std::vector<TargetRegion> regions_;
    lib::desktopkit::AnchorSearch screenAnchors_;
  };

  Steps steps_;
};

// Refuses a configuration whose regions hold no target ("Core.OCR.Actions.ErrNoTarget") before the key
// is read.
class OCRActionsNodeFactory : public OcrNodeFactory<OCRActionsNode, OCRActionsNodeConfig> {
 public:
  OCRActionsNodeFactory()
      : OcrNodeFactory("ocr-actions", {"Core.OCR.Actions.ErrOnCreate", "Core.OCR.Actions.ErrCredentials",
                                       "Core.Ocr.Actions.ErrSession"}) {}

 protected:
  runtime::Outcome<> Check(const OCRActionsNodeConfig& config) const override;
};

}  // namespace kv::nodes::ocr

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
  using Record = OCRActionsNodeConfig;
  OCRActionsNode(OCRActionsNodeConfig config, std::shared_ptr<ServiceClient> client);

  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.OCR.Actions", "Core.OCR.Actions.ErrOnMessage");
  }
  static ClientSetup Client() {
    return {Service::kVision, "Core.OCR.Actions.ErrCredentials", "Core.Ocr.Actions.ErrSession"};
  }
  // Refuses a configuration whose regions hold no target ("Core.OCR.Actions.ErrNoTarget") before the key
  // is read.
  static runtime::Outcome<> Validate(const OCRActionsNodeConfig& config);
  static runtime::Outcome<std::shared_ptr<OCRActionsNode>> Create(OCRActionsNodeConfig config) {
    return common::google::CreateWithClient<OCRActionsNode>(std::move(config));
  }
  static void CreationFailed(std::string_view config, const runtime::Error& e) {
    ReportNotCreated("ocr-actions", config, e);
  }

  // Without a client the node answers at once with "Core.OCR.Actions.ErrCredentials", whatever
  // ContinueOnError says (the factory never makes such a node).
  runtime::Outcome<runtime::Output> OnMessage(const runtime::Context& ctx, std::string_view msg) override;
  runtime::Outcome<> OnClose(const runtime::Context& ctx) override { return steps_.OnClose(ctx); }

  const runtime::CommonProperties& common() const { return steps_.common(); }
  const std::vector<TargetRegion>& regions() const { return steps_.regions(); }

 private:
  class Steps : public GoogleWorker<Steps, OCRActionsNodeConfig> {
   public:
    Steps(OCRActionsNodeConfig config, std::shared_ptr<ServiceClient> client);
    static runtime::NodeCodes Codes() { return OCRActionsNode::Codes(); }
    const std::vector<TargetRegion>& regions() const { return regions_; }
    bool has_client() const { return client_ptr() != nullptr; }

   protected:
    runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                          nlohmann::json& msg) override;

   private:
    // The target's rectangle; any failure is "Core.OCR.Actions.ErrFindAnchor" "Find anchor error".
    runtime::Outcome<Rect> getTargetRegion(const platform::RgbaImage& screen, const cv::Mat& reference,
                                           const TargetRegion& target);

    std::vector<TargetRegion> regions_;
    lib::desktopkit::AnchorSearch screenAnchors_;
  };

  Steps steps_;
};

}  // namespace kv::nodes::ocr

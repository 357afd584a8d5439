// The file-based text-recognition nodes: "ocr-detect-text" reads the text of an image file,
// "ocr-text-exists" tells whether an image file shows a given text. The file is sent unchanged.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "json/decode.h"
#include "nodes/ocr/ocr_factory.h"
#include "nodes/ocr/vision.h"
#include "runtime/var.h"
#include "session/credentials.h"

namespace kv::nodes::ocr {

struct DetectTextNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InImagePath;
  std::optional<runtime::Var> OutText;
  std::string OptChannel;
  std::optional<session::Credentials> OptCredentials;
};
KV_JSON_RECORD(DetectTextNodeConfig, KV_EMBED(Common), KV_FIELD(InImagePath), KV_FIELD(OutText),
               KV_FIELD(OptChannel), KV_FIELD(OptCredentials))

// OutText is the first annotation's description exactly as received (white space and line breaks kept),
// or "" when the image shows no text.
class DetectTextNode : public GoogleWorker<DetectTextNode, DetectTextNodeConfig> {
 public:
  using GoogleWorker::GoogleWorker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Ocr.DetectText", "Core.Ocr.DetectText.ErrOnMessage");
  }
  static ClientSetup Client() { return ClientSetup::Of(Service::kVision, "Core.Ocr.DetectText"); }
  static void CreationFailed(std::string_view config, const runtime::Error& e) {
    ReportNotCreated("ocr-detect-text", config, e);
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

struct TextExistsNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InText;
  std::optional<runtime::Var> InImagePath;
  std::optional<runtime::Var> OutResult;
  std::string OptChannel;
  std::optional<session::Credentials> OptCredentials;
};
KV_JSON_RECORD(TextExistsNodeConfig, KV_EMBED(Common), KV_FIELD(InText), KV_FIELD(InImagePath),
               KV_FIELD(OutResult), KV_FIELD(OptChannel), KV_FIELD(OptCredentials))

// OutResult (a boolean) is true when any annotation's description holds the searched text: case-sensitive,
// nothing trimmed.
class TextExistsNode : public GoogleWorker<TextExistsNode, TextExistsNodeConfig> {
 public:
  using GoogleWorker::GoogleWorker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Ocr.TextExists", "Core.Ocr.TextExists.ErrOnMessage");
  }
  static ClientSetup Client() { return ClientSetup::Of(Service::kVision, "Core.Ocr.TextExists"); }
  static void CreationFailed(std::string_view config, const runtime::Error& e) {
    ReportNotCreated("ocr-text-exists", config, e);
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::ocr

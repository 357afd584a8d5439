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
class DetectTextNode : public common::google::GoogleNode {
 public:
  DetectTextNode(DetectTextNodeConfig config, std::shared_ptr<ServiceClient> client)
      : GoogleNode(config.Common, "Core.Ocr.DetectText.ErrOnMessage", "Core.Ocr.DetectText.ErrOnMessage",
                   std::move(client)),
        config_(std::move(config)) {}

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  DetectTextNodeConfig config_;
};

class DetectTextNodeFactory : public OcrNodeFactory<DetectTextNode, DetectTextNodeConfig> {
 public:
  DetectTextNodeFactory()
      : OcrNodeFactory("ocr-detect-text",
                       {"Core.Ocr.DetectText.ErrOnCreate", "Core.Ocr.DetectText.ErrCredentials",
                        "Core.Ocr.DetectText.ErrSession"}) {}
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
class TextExistsNode : public common::google::GoogleNode {
 public:
  TextExistsNode(TextExistsNodeConfig config, std::shared_ptr<ServiceClient> client)
      : GoogleNode(config.Common, "Core.Ocr.TextExists.ErrOnMessage", "Core.Ocr.TextExists.ErrOnMessage",
                   std::move(client)),
        config_(std::move(config)) {}

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  TextExistsNodeConfig config_;
};

class TextExistsNodeFactory : public OcrNodeFactory<TextExistsNode, TextExistsNodeConfig> {
 public:
  TextExistsNodeFactory()
      : OcrNodeFactory("ocr-text-exists",
                       {"Core.Ocr.TextExists.ErrOnCreate", "Core.Ocr.TextExists.ErrCredentials",
                        "Core.Ocr.TextExists.ErrSession"}) {}
};

}  // namespace kv::nodes::ocr

// The "text-translate" node type: translates a text into a target language with Translation v2, or only
// detects its language.
#pragma once

#include <optional>
#include <string>

#include "json/decode.h"
#include "nodes/cognitive/google_node.h"
#include "runtime/var.h"

namespace kv::nodes::cognitive {

struct TextTranslateNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InText;
  std::optional<runtime::Var> OutText;
  std::optional<runtime::Var> OutSourceLanguage;
  std::optional<runtime::Var> OutTargetLanguage;
  std::optional<session::Credentials> OptCredentials;
  bool OptDetectOnly = false;
  std::string OptTargetLanguage;
};
KV_JSON_RECORD(TextTranslateNodeConfig, KV_EMBED(Common), KV_FIELD(InText), KV_FIELD(OutText),
               KV_FIELD(OutSourceLanguage), KV_FIELD(OutTargetLanguage), KV_FIELD(OptCredentials),
               KV_FIELD(OptDetectOnly), KV_FIELD(OptTargetLanguage))

// Detect only: OutText is empty and OutSourceLanguage the first detection. Otherwise the target must parse
// as a language tag (its failure is ErrTranslate); the source is the language the service detected.
// OutTargetLanguage is the target as configured, even empty.
class TextTranslateNode : public GoogleWorker<TextTranslateNode, TextTranslateNodeConfig> {
 public:
  using GoogleWorker::GoogleWorker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Cognitive.TextTranslate",
                                  "Core.Cognitive.TextTranslate.ErrOnMessage");
  }
  static ClientSetup Client() {
    return ClientSetup::Of(Service::kTranslation, "Core.Cognitive.TextTranslate");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::cognitive

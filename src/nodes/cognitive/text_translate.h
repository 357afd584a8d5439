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
class TextTranslateNode : public GoogleNode {
 public:
  TextTranslateNode(TextTranslateNodeConfig config, std::shared_ptr<ServiceClient> client)
      : GoogleNode(config.Common, "Core.Cognitive.TextTranslate.ErrOnMessage",
                   "Core.Cognitive.TextTranslate.ErrOnMessage", std::move(client)),
        config_(std::move(config)) {}

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  TextTranslateNodeConfig config_;
};

class TextTranslateNodeFactory : public GoogleNodeFactory<TextTranslateNode, TextTranslateNodeConfig> {
 public:
  TextTranslateNodeFactory()
      : GoogleNodeFactory(
            {"Core.Cognitive.TextTranslate.ErrOnCreate", "Core.Cognitive.TextTranslate.ErrCredentials",
             "Core.Cognitive.TextTranslate.ErrSession"},
            Service::kTranslation) {}
};

}  // namespace kv::nodes::cognitive

// The "text-analyze" node type: entities, sentiment, syntax, classification or entity sentiment of a text
// with Natural Language v1.
#pragma once

#include <optional>
#include <string>

#include "json/decode.h"
#include "nodes/cognitive/google_node.h"
#include "runtime/var.h"

namespace kv::nodes::cognitive {

struct TextAnalyzeNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InText;
  std::optional<runtime::Var> OutResult;
  std::string OptAnalyzeType;
  std::optional<session::Credentials> OptCredentials;
};
KV_JSON_RECORD(TextAnalyzeNodeConfig, KV_EMBED(Common), KV_FIELD(InText), KV_FIELD(OutResult),
               KV_FIELD(OptAnalyzeType), KV_FIELD(OptCredentials))

// The analysis type is compared exactly ("Entities" is invalid). A failed request fails
// "Core.Cognitive.TextAnalyze.ErrRequest" with the service's text and writes nothing.
class TextAnalyzeNode : public GoogleWorker<TextAnalyzeNode, TextAnalyzeNodeConfig> {
 public:
  using GoogleWorker::GoogleWorker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Cognitive.TextAnalyze", "Core.Cognitive.TextAnalyze.ErrOnMessage");
  }
  static ClientSetup Client() { return ClientSetup::Of(Service::kLanguage, "Core.Cognitive.TextAnalyze"); }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::cognitive

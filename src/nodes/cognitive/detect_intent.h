// The "detect-intent" node type: asks a Dialogflow v2 agent for the intent of a text.
#pragma once

#include <optional>
#include <string>

#include "json/decode.h"
#include "nodes/cognitive/google_node.h"
#include "runtime/var.h"

namespace kv::nodes::cognitive {

struct DetectIntentNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InText;
  std::optional<runtime::Var> OutIntent;
  std::string OptProjectId;
  std::optional<runtime::Var> OptSessionId;
  std::optional<session::Credentials> OptCredentials;
  std::string OptLanguage;
};
KV_JSON_RECORD(DetectIntentNodeConfig, KV_EMBED(Common), KV_FIELD(InText), KV_FIELD(OutIntent),
               KV_FIELD(OptProjectId), KV_FIELD(OptSessionId), KV_FIELD(OptCredentials),
               KV_FIELD(OptLanguage))

// The session is OptSessionId, or the message's "id" when that reads empty, so that every pass of one
// message belongs to one conversation; with neither it fails "...ErrSessionID" "Session ID could not be
// empty". The project and session ids are escaped into the request path. OutIntent gets the query result
// in record form, null when the answer has none.
class DetectIntentNode : public GoogleWorker<DetectIntentNode, DetectIntentNodeConfig> {
 public:
  using GoogleWorker::GoogleWorker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Cognitive.DetectIntent", "Core.Cognitive.DetectIntent.ErrOnMessage");
  }
  static ClientSetup Client() { return ClientSetup::Of(Service::kDialogflow, "Core.Cognitive.DetectIntent"); }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::cognitive

// The intent node's behaviour: one Dialogflow v2 sessions.detectIntent call.
#include "nodes/cognitive/detect_intent.h"

#include "nodes/cognitive/record_json.h"
#include "runtime/value.h"

namespace kv::nodes::cognitive {

// Sends one text to a Dialogflow agent and stores the converted answer in the message. Settings
// and inputs are checked in turn and the first failure ends the pass, so no request goes out
// without a language, text, session and project. Read and write errors are passed on as they come,
// while failed checks and failed calls get this node's own codes.
runtime::Outcome<runtime::Reply> DetectIntentNode::Work(const runtime::Context&, std::string_view raw,
                                                        nlohmann::json& msg) {
  if (Unselected(config_.OptLanguage)) {
    return runtime::Failed("Core.Cognitive.DetectIntent.ErrLanguage", "Language could not be empty");
  }
  auto text = runtime::GetStringValue(raw, config_.InText);
  if (!text) return std::unexpected(text.error());
  if (text->empty()) return runtime::Failed("Core.Cognitive.DetectIntent.ErrText", "Text can not be empty");
  auto session = runtime::GetStringValue(raw, config_.OptSessionId);
  if (!session) return std::unexpected(session.error());
  if (session->empty()) {
    // Only a string id is taken; a numeric or missing one leaves the session empty, and the check
    // below then fails.
    const auto& id = Member(msg, "id");
    if (id.is_string()) *session = id.get<std::string>();
  }
  if (session->empty())
    return runtime::Failed("Core.Cognitive.DetectIntent.ErrSessionID", "Session ID could not be empty");
  if (config_.OptProjectId.empty()) {
    return runtime::Failed("Core.Cognitive.DetectIntent.ErrProjectID", "Project ID could not be empty");
  }
  // The ids are encoded separately, so a "/" inside one cannot split the path, while the ":"
  // before the method name stays literal.
  std::string path = "v2/projects/" + PercentEncode(config_.OptProjectId) + "/agent/sessions/" +
                     PercentEncode(*session) + ":detectIntent";
  nlohmann::json body = {
      {"queryInput", {{"text", {{"text", *text}, {"languageCode", config_.OptLanguage}}}}}};
  auto ans = client().Call(path, body);
  if (!ans) return runtime::Failed("Core.Cognitive.DetectIntent.ErrRequest", ans.error().text);
  const auto& result = Member(*ans, "queryResult");
  nlohmann::json out = result.is_object() ? ToRecordJson(result) : nlohmann::json();
  if (auto r = runtime::SetInterfaceValue(msg, config_.OutIntent, std::move(out)); !r)
    return std::unexpected(r.error());
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::cognitive

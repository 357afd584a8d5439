// The analysis node's behaviour: one Natural Language v1 documents call chosen by the analysis type.
#include "nodes/cognitive/text_analyze.h"

#include "nodes/cognitive/record_json.h"
#include "runtime/value.h"

namespace kv::nodes::cognitive {
namespace {

// Picks a Natural Language method from a table by the configured analysis type, posts the text to
// it and stores the answer in record form. A table row ties the type's word to the method path and
// tells whether the request names UTF8 as its encoding. Work refuses an empty text or an unknown
// type before any request, and touches the message only after the call has succeeded.
struct Analysis {
  const char* type;
  const char* method;
  bool utf8;
};
constexpr Analysis kAnalyses[] = {
    {"entities", "v1/documents:analyzeEntities", true},
    {"sentiment", "v1/documents:analyzeSentiment", false},
    {"syntax", "v1/documents:annotateText", true},
    {"classify", "v1/documents:classifyText", false},
    {"entitysentiment", "v1/documents:analyzeEntitySentiment", false},
};

}  // namespace

runtime::Outcome<runtime::Reply> TextAnalyzeNode::Work(const runtime::Context&, std::string_view raw,
                                                       nlohmann::json& msg) {
  auto text = runtime::GetStringValue(raw, config_.InText);
  if (!text) return std::unexpected(text.error());
  if (text->empty()) return runtime::Failed("Core.Cognitive.TextAnalyze.ErrText", "Text can not be empty");
  const Analysis* a = nullptr;
  for (const auto& c : kAnalyses) {
    // Compares contents, since the left side is a std::string. The words in the table differ, so
    // at most one row matches; with no match the pointer stays null and the node fails below.
    if (config_.OptAnalyzeType == c.type) a = &c;
  }
  if (!a) return runtime::Failed("Core.Cognitive.TextAnalyze.ErrAnalyzeType", "Invalid analyze type");
  nlohmann::json body = {{"document", {{"type", "PLAIN_TEXT"}, {"content", *text}}}};
  if (a->utf8) body["encodingType"] = "UTF8";
  // annotateText is a general method that performs just the analyses named in its features, so
  // syntax has to be asked for explicitly.
  if (config_.OptAnalyzeType == "syntax") body["features"] = {{"extractSyntax", true}};
  auto ans = client().Call(a->method, body);
  if (!ans) return runtime::Failed("Core.Cognitive.TextAnalyze.ErrRequest", ans.error().text);
  if (auto r = runtime::SetInterfaceValue(msg, config_.OutResult, ToRecordJson(*ans)); !r) {
    return std::unexpected(r.error());
  }
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::cognitive

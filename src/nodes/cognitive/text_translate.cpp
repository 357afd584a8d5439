// The translation node's behaviour: Translation v2 "detect" and "translate" methods.
#include "nodes/cognitive/text_translate.h"

#include "nodes/cognitive/language_tag.h"
#include "runtime/value.h"

namespace kv::nodes::cognitive {
namespace {

// Asks Translation v2 either to detect the language of a text or to translate it, as OptDetectOnly
// decides. Both branches only fill two local strings, and the writes to the message after them are
// shared, so a failed request leaves the message alone. The two kinds of language tag are treated
// differently: one reported by the service falls back to "und", while a configured target that
// does not parse fails the node.
constexpr const char* kTranslateFail = "Core.Cognitive.TextTranslate.ErrTranslate";

// A language the service reported, as a tag; one that does not parse is "und".
std::string ReportedTag(const nlohmann::json& v) {
  // "und" is the standard tag for an undetermined language, so an odd report from the service does
  // not lose a finished translation.
  if (!v.is_string()) return "und";
  auto tag = ParseLanguageTag(v.get<std::string>());
  return tag ? *tag : "und";
}

}  // namespace

runtime::Outcome<runtime::Reply> TextTranslateNode::Work(const runtime::Context&, std::string_view raw,
                                                         nlohmann::json& msg) {
  auto text = runtime::GetStringValue(raw, config_.InText);
  if (!text) return std::unexpected(text.error());
  if (text->empty()) return runtime::Failed("Core.Cognitive.TextTranslate.ErrText", "Text can not be empty");
  // Applies in detect-only mode too. An empty target passes this check and is next examined by
  // ParseLanguageTag, in the translating branch only.
  if (config_.OptTargetLanguage == "_") {
    return runtime::Failed("Core.Cognitive.TextTranslate.ErrTargetLanguage",
                           "Target Language can not be empty");
  }
  std::string translated, source;
  if (config_.OptDetectOnly) {
    auto ans = client().Call("language/translate/v2/detect", {{"q", nlohmann::json::array({*text})}});
    if (!ans) return runtime::Failed(kTranslateFail, ans.error().text);
    const auto& d = Member(Member(*ans, "data"), "detections");
    // The detections are a list of lists, the outer one per text sent and the inner one per
    // candidate: [[{"language": "en"}]] is read at d[0][0]. Both levels are checked for kind and
    // emptiness first, because indexing a constant JSON array past its end is undefined.
    if (!d.is_array() || d.empty() || !d[0].is_array() || d[0].empty()) {
      return runtime::Failed(kTranslateFail, "Language could not be detected");
    }
    source = ReportedTag(Member(d[0][0], "language"));
  } else {
    auto target = ParseLanguageTag(config_.OptTargetLanguage);
    if (!target) return runtime::Failed(kTranslateFail, target.error().text);
    // The request carries the parsed tag, whereas the output further down repeats the configured
    // text.
    auto ans =
        client().Call("language/translate/v2", {{"q", nlohmann::json::array({*text})}, {"target", *target}});
    if (!ans) return runtime::Failed(kTranslateFail, ans.error().text);
    const auto& t = Member(Member(*ans, "data"), "translations");
    if (!t.is_array() || t.empty() || !t[0].is_object())
      return runtime::Failed(kTranslateFail, "Language could not be detected");
    const auto& first = t[0];
    if (Member(first, "translatedText").is_string())
      translated = Member(first, "translatedText").get<std::string>();
    source = ReportedTag(Member(first, "detectedSourceLanguage"));
  }
  // In detect-only mode the translation is still empty here, and OutText is written as an empty
  // text.
  if (auto r = runtime::SetStringValue(msg, config_.OutText, translated); !r)
    return std::unexpected(r.error());
  if (auto r = runtime::SetStringValue(msg, config_.OutSourceLanguage, source); !r)
    return std::unexpected(r.error());
  if (auto r = runtime::SetStringValue(msg, config_.OutTargetLanguage, config_.OptTargetLanguage); !r) {
    return std::unexpected(r.error());
  }
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::cognitive

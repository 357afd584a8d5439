// The transcription node's behaviour: one synchronous speech:recognize call.
#include "nodes/cognitive/speech_to_text.h"

#include "lib/codec/codec.h"
#include "platform/files.h"
#include "runtime/value.h"

namespace kv::nodes::cognitive {

// Reads the audio file named by the message, sends it base64-encoded in a single recognize request
// and joins the returned transcripts into one text. The path, language and frequency are checked
// before the file is read, so a bad setting costs neither disk access nor a request. The message
// is written only at the end, after the call has succeeded.
runtime::Outcome<runtime::Reply> SpeechToTextNode::Work(const runtime::Context&, std::string_view raw,
                                                        nlohmann::json& msg) {
  constexpr const char* kFail = "Core.Cognitive.SpeechToText";
  auto path = runtime::GetStringValue(raw, config_.InPath);
  if (!path) return std::unexpected(path.error());
  if (path->empty())
    return runtime::Failed("Core.Cognitive.SpeechToText.ErrPath", "File path can not be empty");
  if (config_.OptLanguage.empty()) {
    return runtime::Failed("Core.Cognitive.SpeechToText.ErrLanguage", "Language can not be empty");
  }
  if (Unselected(config_.OptFrequency)) {
    return runtime::Failed("Core.Cognitive.SpeechToText.ErrFrequency", "Frequency can not be empty");
  }
  int rate = DecimalOrZero(config_.OptFrequency);
  auto audio = platform::ReadWholeFile(*path);
  if (!audio) return runtime::Failed(kFail, audio.error().text);
  nlohmann::json cfg = {{"encoding", "LINEAR16"}, {"languageCode", config_.OptLanguage}};
  // Rate 0 stands for "no usable number" and leaves the key out: "16000" sends 16000, "abc" sends
  // no rate.
  if (rate != 0) cfg["sampleRateHertz"] = rate;
  nlohmann::json body = {{"config", cfg}, {"audio", {{"content", lib::codec::Base64Encode(*audio)}}}};
  auto ans = client().Call("v1/speech:recognize", body);
  if (!ans) return runtime::Failed(kFail, ans.error().text);
  std::string text;
  const auto& results = Member(*ans, "results");
  // An answer without a results array is not a failure; the text then stays empty and is still
  // written.
  if (results.is_array()) {
    for (const auto& r : results) {
      const auto& alts = Member(r, "alternatives");
      if (!alts.is_array()) continue;
      // Transcripts are appended as they come, with nothing between them: "good" and " day" give
      // "good day". A result with two alternatives adds both.
      for (const auto& a : alts) {
        if (Member(a, "transcript").is_string()) text += Member(a, "transcript").get<std::string>();
      }
    }
  }
  if (auto r = runtime::SetStringValue(msg, config_.OutText, std::move(text)); !r)
    return std::unexpected(r.error());
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::cognitive

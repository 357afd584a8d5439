// The synthesis node's behaviour: one text:synthesize call and the audio written to a file.
#include "nodes/cognitive/text_to_speech.h"

#include <cstdlib>

#include "lib/codec/codec.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/screen_files.h"
#include "runtime/value.h"

namespace kv::nodes::cognitive {
namespace {

// Turns a text from the message into speech with one synthesize call, decodes the base64 audio,
// writes it to a file and puts the file's path in the message. The inputs and settings are checked
// before the request, and the audio is decoded before a file is made, so a failure up to that
// point leaves the disk as it was. The configured format serves twice: Encoding maps it to the
// service's name, and it becomes the extension of a generated file.
constexpr const char* kConvertFail = "Core.Cognitive.TextToSpeech.ErrConvert";

// The comparison is exact: "wav" gives LINEAR16, while "WAV" gives nullptr, which Work turns into
// a failure before the request.
const char* Encoding(const std::string& format) {
  if (format == "mp3") return "MP3";
  if (format == "ogg") return "OGG_OPUS";
  if (format == "wav") return "LINEAR16";
  return nullptr;
}

}  // namespace

runtime::Outcome<runtime::Reply> TextToSpeechNode::Work(const runtime::Context&, std::string_view raw,
                                                        nlohmann::json& msg) {
  auto text = runtime::GetStringValue(raw, config_.InText);
  if (!text) return std::unexpected(text.error());
  auto save = runtime::GetStringValue(raw, config_.InSaveFilePath);
  if (!save) return std::unexpected(save.error());
  if (text->empty()) return runtime::Failed("Core.Cognitive.TextToSpeech.ErrText", "Text can not be empty");
  if (Unselected(config_.OptLanguage)) {
    return runtime::Failed("Core.Cognitive.TextToSpeech.ErrLanguage", "Language can not be empty");
  }
  // Narrower than the language check above, which also refuses "". An empty frequency passes here,
  // becomes rate 0 and so leaves sampleRateHertz out of the request.
  if (config_.OptFrequency == "_") {
    return runtime::Failed("Core.Cognitive.TextToSpeech.ErrFrequency", "Frequency can not be empty");
  }
  int rate = DecimalOrZero(config_.OptFrequency);
  const char* encoding = Encoding(config_.OptAudioFormat);
  if (!encoding) return runtime::Failed(kConvertFail, "Invalid audio format");
  nlohmann::json audio = {{"audioEncoding", encoding}};
  if (rate != 0) audio["sampleRateHertz"] = rate;
  nlohmann::json body = {{"input", {{"text", *text}}},
                         {"voice", {{"languageCode", config_.OptLanguage}, {"ssmlGender", "FEMALE"}}},
                         {"audioConfig", audio}};
  auto ans = client().Call("v1/text:synthesize", body);
  if (!ans) return runtime::Failed(kConvertFail, ans.error().text);
  const auto& content = Member(*ans, "audioContent");
  // An optional without a value means text that is not base64 and fails below. Content that is not
  // a string counts as zero bytes instead.
  auto bytes = content.is_string() ? lib::codec::Base64Decode(content.get<std::string>())
                                   : std::optional<std::string>("");
  if (!bytes) return runtime::Failed(kConvertFail, "the service's audio content is not base64");
  std::string target = *save;
  if (target.empty()) {
    // A new file of the temporary folder, made exclusively, so that no other file is overwritten.
    auto made = platform::CreateTempFile(platform::TempDir(), "speech-", "." + config_.OptAudioFormat, 0644);
    if (!made) return runtime::Failed(kConvertFail, made.error().text);
    target = *made;
  }
  // A generated file already exists by now, so the mode must accept an existing file; the same
  // mode creates or overwrites a path given by the message.
  if (auto w = platform::WriteFile(target, *bytes, platform::WriteMode::kTruncateOrCreate); !w) {
    return runtime::Failed(kConvertFail, w.error().text);
  }
  // Stores the path really written, which is how the flow learns the name of a generated file.
  if (auto r = runtime::SetInterfaceValue(msg, config_.OutPath, target); !r)
    return std::unexpected(r.error());
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::cognitive

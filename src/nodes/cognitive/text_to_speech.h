// The "text-to-speech" node type: synthesises a text into an MP3, Ogg Opus or WAV file with Text-to-Speech
// v1.
#pragma once

#include <optional>
#include <string>

#include "json/decode.h"
#include "nodes/cognitive/google_node.h"
#include "runtime/var.h"

namespace kv::nodes::cognitive {

struct TextToSpeechNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InText;
  std::optional<runtime::Var> InSaveFilePath;
  std::optional<runtime::Var> OutPath;
  std::string OptLanguage;
  std::optional<session::Credentials> OptCredentials;
  std::string OptAudioFormat;
  std::string OptFrequency;
};
KV_JSON_RECORD(TextToSpeechNodeConfig, KV_EMBED(Common), KV_FIELD(InText), KV_FIELD(InSaveFilePath),
               KV_FIELD(OutPath), KV_FIELD(OptLanguage), KV_FIELD(OptCredentials), KV_FIELD(OptAudioFormat),
               KV_FIELD(OptFrequency))

// Formats "mp3", "ogg", "wav" (exactly); an empty frequency or one that is not a number leaves the rate to
// the service, "_" fails. Without a save path the audio goes to a new file "speech-<random>.<format>" in
// TMPDIR (else /tmp), created exclusively; a given path is created or truncated (0644 less the umask).
class TextToSpeechNode : public GoogleWorker<TextToSpeechNode, TextToSpeechNodeConfig> {
 public:
  using GoogleWorker::GoogleWorker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Cognitive.TextToSpeech", "Core.Core.TextToSpeech.ErrOnMessage");
  }
  static ClientSetup Client() {
    return ClientSetup::Of(Service::kTextToSpeech, "Core.Cognitive.TextToSpeech");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::cognitive

// The "speech-to-text" node type: transcribes a LINEAR16 audio file with Speech-to-Text v1.
#pragma once

#include <optional>
#include <string>

#include "json/decode.h"
#include "nodes/cognitive/google_node.h"
#include "runtime/var.h"

namespace kv::nodes::cognitive {

struct SpeechToTextNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InPath;
  std::optional<runtime::Var> OutText;
  std::optional<session::Credentials> OptCredentials;
  std::string OptLanguage;
  std::string OptFrequency;
};
KV_JSON_RECORD(SpeechToTextNodeConfig, KV_EMBED(Common), KV_FIELD(InPath), KV_FIELD(OutText),
               KV_FIELD(OptCredentials), KV_FIELD(OptLanguage), KV_FIELD(OptFrequency))

// A frequency that is not a decimal number sends the rate 0 (left to the service). OutText is every
// transcript of every result in order, joined without separator; empty without results.
class SpeechToTextNode : public GoogleWorker<SpeechToTextNode, SpeechToTextNodeConfig> {
 public:
  using GoogleWorker::GoogleWorker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Cognitive.SpeechToText", "Core.Cognitive.SpeechToText.ErrOnMessage");
  }
  static ClientSetup Client() { return ClientSetup::Of(Service::kSpeech, "Core.Cognitive.SpeechToText"); }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::cognitive

// The Google Cloud AI package's registration list, in its order.
#include "nodes/cognitive/init.h"

#include <memory>

#include "nodes/cognitive/detect_intent.h"
#include "nodes/cognitive/speech_to_text.h"
#include "nodes/cognitive/text_analyze.h"
#include "nodes/cognitive/text_to_speech.h"
#include "nodes/cognitive/text_translate.h"
#include "runtime/node.h"

namespace kv::nodes::cognitive {

void Init() {
  runtime::RegisterNode("text-translate", std::make_shared<TextTranslateNodeFactory>());
  runtime::RegisterNode("detect-intent", std::make_shared<DetectIntentNodeFactory>());
  runtime::RegisterNode("text-analyze", std::make_shared<TextAnalyzeNodeFactory>());
  runtime::RegisterNode("text-to-speech", std::make_shared<TextToSpeechNodeFactory>());
  runtime::RegisterNode("speech-to-text", std::make_shared<SpeechToTextNodeFactory>());
}

}  // namespace kv::nodes::cognitive

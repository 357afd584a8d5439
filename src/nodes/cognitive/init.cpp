// The Google Cloud AI package's registration list, in its order.
#include "nodes/cognitive/init.h"

#include "nodes/cognitive/detect_intent.h"
#include "nodes/cognitive/speech_to_text.h"
#include "nodes/cognitive/text_analyze.h"
#include "nodes/cognitive/text_to_speech.h"
#include "nodes/cognitive/text_translate.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::cognitive {

// Hands the runtime five type names, each paired with a factory for the class that implements it.
// The order of the calls matters: the package's test compares the runtime's list with these names
// in this sequence, so a new type must be added there too.
void Init() {
  runtime::RegisterNode("text-translate", runtime::MakeFactory<TextTranslateNode>());
  runtime::RegisterNode("detect-intent", runtime::MakeFactory<DetectIntentNode>());
  runtime::RegisterNode("text-analyze", runtime::MakeFactory<TextAnalyzeNode>());
  runtime::RegisterNode("text-to-speech", runtime::MakeFactory<TextToSpeechNode>());
  runtime::RegisterNode("speech-to-text", runtime::MakeFactory<SpeechToTextNode>());
}

}  // namespace kv::nodes::cognitive

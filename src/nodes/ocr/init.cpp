// The text-recognition package's registration list, in its order.
#include "nodes/ocr/init.h"

#include "nodes/ocr/actions.h"
#include "nodes/ocr/detect_text.h"
#include "nodes/ocr/get_text.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::ocr {

// Ties five text-recognition type names to factories for their node classes, so that the runtime
// can create a node from its type name; a new node class of this package needs its own line here.
void Init() {
  runtime::RegisterNode("ocr-detect-text", runtime::MakeFactory<DetectTextNode>());
  runtime::RegisterNode("ocr-get-text", runtime::MakeFactory<GetTextNode>());
  runtime::RegisterNode("ocr-click-text", runtime::MakeFactory<ClickTextNode>());
  runtime::RegisterNode("ocr-text-exists", runtime::MakeFactory<TextExistsNode>());
  runtime::RegisterNode("ocr-actions", runtime::MakeFactory<OCRActionsNode>());
}

}  // namespace kv::nodes::ocr

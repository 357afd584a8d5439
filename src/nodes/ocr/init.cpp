// The text-recognition package's registration list, in its order.
#include "nodes/ocr/init.h"

#include <memory>

#include "nodes/ocr/actions.h"
#include "nodes/ocr/detect_text.h"
#include "nodes/ocr/get_text.h"
#include "runtime/node.h"

namespace kv::nodes::ocr {

void Init() {
  runtime::RegisterNode("ocr-detect-text", std::make_shared<DetectTextNodeFactory>());
  runtime::RegisterNode("ocr-get-text", std::make_shared<GetTextNodeFactory>());
  runtime::RegisterNode("ocr-click-text", std::make_shared<ClickTextNodeFactory>());
  runtime::RegisterNode("ocr-text-exists", std::make_shared<TextExistsNodeFactory>());
  runtime::RegisterNode("ocr-actions", std::make_shared<OCRActionsNodeFactory>());
}

}  // namespace kv::nodes::ocr

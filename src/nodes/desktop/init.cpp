// The desktop package's registration list.
#include "nodes/desktop/init.h"

#include "nodes/desktop/element.h"
#include "nodes/desktop/screenshot.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::desktop {

// Binds each desktop type name to a factory for its node class. The order of the calls is the
// order of the registered list, which the package's test compares exactly. Eight of the classes
// are instances of the ElementNode template and fail every message; only the screenshot node does
// real work.
void Init() {
  runtime::RegisterNode("desktop-set-text", runtime::MakeFactory<SetTextNode>());
  runtime::RegisterNode("desktop-get-text", runtime::MakeFactory<GetTextNode>());
  runtime::RegisterNode("desktop-set-selection", runtime::MakeFactory<SetSelectionNode>());
  runtime::RegisterNode("desktop-get-selection", runtime::MakeFactory<GetSelectionNode>());
  runtime::RegisterNode("desktop-click-element", runtime::MakeFactory<ClickElementNode>());
  runtime::RegisterNode("desktop-get-label", runtime::MakeFactory<GetLabelNode>());
  runtime::RegisterNode("desktop-set-checkbox", runtime::MakeFactory<SetCheckboxNode>());
  runtime::RegisterNode("desktop-get-checkbox", runtime::MakeFactory<GetCheckboxNode>());
  runtime::RegisterNode("desktop-screenshot", runtime::MakeFactory<ScreenshotNode>());
}

}  // namespace kv::nodes::desktop

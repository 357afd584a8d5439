// The desktop package's registration list.
#include "nodes/desktop/init.h"

#include <memory>

#include "nodes/desktop/element.h"
#include "nodes/desktop/screenshot.h"
#include "runtime/node.h"

namespace kv::nodes::desktop {

void Init() {
  runtime::RegisterNode("desktop-set-text", std::make_shared<SetTextNodeFactory>());
  runtime::RegisterNode("desktop-get-text", std::make_shared<GetTextNodeFactory>());
  runtime::RegisterNode("desktop-set-selection", std::make_shared<SetSelectionNodeFactory>());
  runtime::RegisterNode("desktop-get-selection", std::make_shared<GetSelectionNodeFactory>());
  runtime::RegisterNode("desktop-click-element", std::make_shared<ClickElementNodeFactory>());
  runtime::RegisterNode("desktop-get-label", std::make_shared<GetLabelNodeFactory>());
  runtime::RegisterNode("desktop-set-checkbox", std::make_shared<SetCheckboxNodeFactory>());
  runtime::RegisterNode("desktop-get-checkbox", std::make_shared<GetCheckboxNodeFactory>());
  runtime::RegisterNode("desktop-screenshot", std::make_shared<ScreenshotNodeFactory>());
}

}  // namespace kv::nodes::desktop

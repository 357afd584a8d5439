// The desktop package's registration list.
#include "nodes/desktop/init.h"

#include <memory>

#include "nodes/desktop/element.h"
#include "nodes/desktop/screenshot.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::desktop {

void Init() {
  runtime::RegisterNode("desktop-set-text",
                        MakeElementFactory<SetTextNodeConfig>("Core.Desktop.SetText", kNotSupported));
  runtime::RegisterNode("desktop-get-text",
                        MakeElementFactory<GetTextNodeConfig>("Core.Desktop.GetText", kNotImplemented));
  runtime::RegisterNode("desktop-set-selection", MakeElementFactory<SetSelectionNodeConfig>(
                                                     "Core.Desktop.SetSelection", kNotSupported));
  runtime::RegisterNode("desktop-get-selection", MakeElementFactory<GetSelectionNodeConfig>(
                                                     "Core.Desktop.GetSelection", kNotSupported));
  runtime::RegisterNode("desktop-click-element", MakeElementFactory<ClickElementNodeConfig>(
                                                     "Core.Desktop.ClickElement", kNotSupported));
  runtime::RegisterNode("desktop-get-label",
                        MakeElementFactory<GetLabelNodeConfig>("Core.Desktop.GetLabel", kNotSupported));
  runtime::RegisterNode("desktop-set-checkbox", MakeElementFactory<SetCheckboxNodeConfig>(
                                                    "Core.Desktop.SetCheckbox", kNotImplemented));
  runtime::RegisterNode("desktop-get-checkbox",
                        MakeElementFactory<GetCheckboxNodeConfig>("Core.Desktop.GetCheckbox", kNotSupported));
  runtime::RegisterNode("desktop-screenshot", runtime::MakeFactory<ScreenshotNode>());
}

}  // namespace kv::nodes::desktop

// The browser package's registration list.
#include "nodes/browser/init.h"

#include <memory>

#include "nodes/browser/driver_process.h"
#include "nodes/browser/elements.h"
#include "nodes/browser/navigation.h"
#include "nodes/browser/open.h"
#include "nodes/browser/page_tools.h"
#include "nodes/browser/tables.h"
#include "nodes/browser/wait_element.h"
#include "platform/home.h"
#include "runtime/node.h"
#include "runtime/runstate.h"
#include "runtime/worker.h"

namespace kv::nodes::browser {

void Init() {
  using runtime::RegisterNode;
  RegisterNode("browser-open", runtime::MakeFactory<OpenBrowserNode>());
  RegisterNode("browser-open-url", runtime::MakeFactory<OpenLinkNode>());
  RegisterNode("browser-close", runtime::MakeFactory<CloseBrowserNode>());
  RegisterNode("browser-type-text", runtime::MakeFactory<TypeElementNode>());
  RegisterNode("browser-wait-element", runtime::MakeFactory<WaitElementNode>());
  RegisterNode("browser-send-keys", runtime::MakeFactory<SendKeysNode>());
  RegisterNode("browser-click", runtime::MakeFactory<ClickElementNode>());
  RegisterNode("browser-select", runtime::MakeFactory<SelectElementNode>());
  RegisterNode("browser-set-value", runtime::MakeFactory<SetValueNode>());
  RegisterNode("browser-get-value", runtime::MakeFactory<GetValueNode>());
  RegisterNode("browser-switch-window", runtime::MakeFactory<SwitchWindowNode>());
  RegisterNode("browser-go-back", runtime::MakeFactory<GoBackNode>());
  RegisterNode("browser-go-forward", runtime::MakeFactory<GoForwardNode>());
  RegisterNode("browser-refresh", runtime::MakeFactory<RefreshNode>());
  RegisterNode("browser-screenshot", runtime::MakeFactory<ScreenshotNode>());
  RegisterNode("browser-run-script", runtime::MakeFactory<RunScriptNode>());
  RegisterNode("Core.Browser.SaveImage", runtime::MakeFactory<SaveImageNode>());
  RegisterNode("Core.Browser.Alert", runtime::MakeFactory<AlertNode>());
  RegisterNode("Core.Browser.SwitchFrame", runtime::MakeFactory<SwitchFrameNode>());
  runtime::AddStopHook(StopAllDrivers);
  // Profiles that a robot killed while its browsers ran could not remove.
  RemoveStaleProfileDirs(platform::TempDir());
}

}  // namespace kv::nodes::browser

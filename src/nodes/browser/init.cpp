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

namespace kv::nodes::browser {

void Init() {
  using runtime::RegisterNode;
  RegisterNode("browser-open", std::make_shared<OpenBrowserNodeFactory>());
  RegisterNode("browser-open-url", std::make_shared<OpenLinkNodeFactory>());
  RegisterNode("browser-close", std::make_shared<CloseBrowserNodeFactory>());
  RegisterNode("browser-type-text", std::make_shared<TypeElementNodeFactory>());
  RegisterNode("browser-wait-element", std::make_shared<WaitElementNodeFactory>());
  RegisterNode("browser-send-keys", std::make_shared<SendKeysNodeFactory>());
  RegisterNode("browser-click", std::make_shared<ClickElementNodeFactory>());
  RegisterNode("browser-select", std::make_shared<SelectElementNodeFactory>());
  RegisterNode("browser-set-value", std::make_shared<SetValueNodeFactory>());
  RegisterNode("browser-get-value", std::make_shared<GetValueNodeFactory>());
  RegisterNode("browser-switch-window", std::make_shared<SwitchWindowNodeFactory>());
  RegisterNode("browser-go-back", std::make_shared<GoBackNodeFactory>());
  RegisterNode("browser-go-forward", std::make_shared<GoForwardNodeFactory>());
  RegisterNode("browser-refresh", std::make_shared<RefreshNodeFactory>());
  RegisterNode("browser-screenshot", std::make_shared<ScreenshotNodeFactory>());
  RegisterNode("browser-run-script", std::make_shared<RunScriptNodeFactory>());
  RegisterNode("Core.Browser.SaveImage", std::make_shared<SaveImageNodeFactory>());
  RegisterNode("Core.Browser.Alert", std::make_shared<AlertNodeFactory>());
  RegisterNode("Core.Browser.SwitchFrame", std::make_shared<SwitchFrameNodeFactory>());
  runtime::AddStopHook(StopAllDrivers);
  // Profiles that a robot killed while its browsers ran could not remove.
  RemoveStaleProfileDirs(platform::TempDir());
}

}  // namespace kv::nodes::browser

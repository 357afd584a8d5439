// The package's registration list.
#include "nodes/browser/init.h"

#include <gtest/gtest.h>

#include "runtime/node.h"

namespace kv::nodes::browser {
namespace {

TEST(BrowserInitTest, RegistersItsTypesInOrder) {
  // Without a bus connection each registration logs its failed subscription; the list is kept anyway.
  Init();
  EXPECT_EQ(runtime::RegisteredNodeTypes(),
            (std::vector<std::string>{
                "browser-open", "browser-open-url", "browser-close", "browser-type-text",
                "browser-wait-element", "browser-send-keys", "browser-click", "browser-select",
                "browser-set-value", "browser-get-value", "browser-switch-window", "browser-go-back",
                "browser-go-forward", "browser-refresh", "browser-screenshot", "browser-run-script",
                "Core.Browser.SaveImage", "Core.Browser.Alert", "Core.Browser.SwitchFrame"}));
}

}  // namespace
}  // namespace kv::nodes::browser

// browser-open and browser-close: starting a WebDriver service for a browser type and naming it by a
// browser id, and stopping it again. At flow stop browser-open stops every browser of the process and
// browser-close clears leftover driver folders of the temporary folder.
#pragma once

#include <optional>
#include <string>

#include "json/decode.h"
#include "nodes/browser/webdriver.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::browser {

struct OpenBrowserConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> OutBrowserId;
  std::string OptBrowser;  // "chrome", "headlesschrome", "firefox", "edge"; any letter case
  bool OptMaximized = false;
};
KV_JSON_RECORD(OpenBrowserConfig, KV_EMBED(Common), KV_FIELD(OutBrowserId), KV_FIELD(OptBrowser),
               KV_FIELD(OptMaximized))

struct CloseBrowserConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InBrowserId;
};
KV_JSON_RECORD(CloseBrowserConfig, KV_EMBED(Common), KV_FIELD(InBrowserId))

// The service launch for a browser type (already lower case); nullopt for a type without one. Chrome
// sessions get the arguments ["start-maximized" when maximized] [+ "headless"], then the robot's own:
// "no-sandbox" when running as root (Chrome refuses root otherwise), "disable-gpu",
// "disable-background-networking", "disable-component-update", "disable-sync", "no-first-run", and a
// fresh profile folder.
std::optional<ServiceSetup> DriverSetup(const std::string& type, bool maximized);

// The failure text of a start that failed: a download hint when the driver executable is missing (for
// "chrome", "firefox" and "edge"), else the start's own text.
std::string StartFailureText(const std::string& type, const std::string& text);

class OpenBrowserNode : public runtime::Worker<OpenBrowserNode, OpenBrowserConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Browser.Open.ErrOnCreate", "Core.Browser.Open.ErrOnMessage");
  }
  // Stops every browser of the process, not only this node's; never fails.
  runtime::Outcome<> OnClose(const runtime::Context&) override;

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

class CloseBrowserNode : public runtime::Worker<CloseBrowserNode, CloseBrowserConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Browser.Close.ErrOnCreate", "Core.Browser.Close.ErrOnMessage");
  }
  // Starts the temporary-folder cleanup in the background and returns at once.
  runtime::Outcome<> OnClose(const runtime::Context&) override;

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

// Removes, with everything beneath them, the entries of `folder` whose name contains "scoped_dir" (the
// driver's leftover folders) and that belong to this process's user; symbolic links are removed, never
// followed. Failures are ignored entry by entry. Runs on the calling thread.
void DeleteScopedDirs(const std::string& folder);
// DeleteScopedDirs of the temporary folder on a background task.
void DeleteTempFolders();

}  // namespace kv::nodes::browser

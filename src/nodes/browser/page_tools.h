// The nodes that reach into a page beyond its elements: running a script with the message at hand,
// answering or reading an alert, saving a screenshot, and saving the picture of an image element.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "json/decode.h"
#include "nodes/browser/elements.h"
#include "nodes/browser/files.h"
#include "platform/result.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::browser {

struct RunScriptConfig {
  runtime::CommonProperties Common;
  std::string InFunction;  // key "func": the body of the function run in the page
  OptVar InPageId;
  OptVar OutResult;
};
KV_JSON_RECORD(RunScriptConfig, KV_EMBED(Common), KV_NAMED(InFunction, "func"), KV_FIELD(InPageId),
               KV_FIELD(OutResult))

struct AlertConfig {
  runtime::CommonProperties Common;
  OptVar InPageId;
  OptVar OutText;
  std::string OptAction;  // "cancel", "confirm", "getText"
};
KV_JSON_RECORD(AlertConfig, KV_EMBED(Common), KV_FIELD(InPageId), KV_FIELD(OutText), KV_FIELD(OptAction))

struct ScreenshotConfig {
  runtime::CommonProperties Common;
  OptVar InPageId;
  OptVar InSaveFilePath;
  OptVar OutPath;
};
KV_JSON_RECORD(ScreenshotConfig, KV_EMBED(Common), KV_FIELD(InPageId), KV_FIELD(InSaveFilePath),
               KV_FIELD(OutPath))

struct SaveImageConfig {
  runtime::CommonProperties Common;
  OptVar InPageId;
  std::string InSelectorType;
  OptVar InSelector;
  OptVar InSaveFilePath;
  OptVar OutPath;
};
KV_JSON_RECORD(SaveImageConfig, KV_EMBED(Common), KV_FIELD(InPageId), KV_FIELD(InSelectorType),
               KV_FIELD(InSelector), KV_FIELD(InSaveFilePath), KV_FIELD(OutPath))

// The script sent to the driver for a message's JSON text and a function body.
std::string WrapScript(const std::string& message_json, const std::string& function_body);

// The bytes of a data URL's base64 part (after ";base64,", line breaks ignored): "Invalid Image" when the
// marker is missing, a decoding failure otherwise.
Result<std::string> DecodeDataUrl(const std::string& source);

// One GET of url (the environment's proxy honoured, no cookies) whose body, whatever the status, is
// written to path with mode 0666 less the umask. Fails on a transport failure or after `timeout`, and at
// once on a flow stop ("Get \"<url>\": request cancelled").
Result<void> DownloadToFile(const std::string& url, const std::string& path,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60));

KV_BROWSER_NODE(RunScriptNode, RunScriptConfig, "Core.Browser.RunScript.ErrOnMessage")
KV_BROWSER_NODE(AlertNode, AlertConfig, "Core.Browser.Alert.ErrOnMessage")
KV_BROWSER_NODE(ScreenshotNode, ScreenshotConfig, "Core.Browser.Screenshot.ErrOnMessage")

class SaveImageNode : public runtime::WorkerNode {
 public:
  explicit SaveImageNode(SaveImageConfig c)
      : WorkerNode(c.Common, "Core.Browser.SaveImage.OnMessage", "Core.Browser.SaveImage.OutputMarshal"),
        config_(std::move(c)) {}

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  SaveImageConfig config_;
};

KV_BROWSER_FACTORY(RunScriptNode, RunScriptConfig, "Core.Browser.RunScript.ErrOnCreate")
KV_BROWSER_FACTORY(AlertNode, AlertConfig, "Core.Browser.Alert.ErrOnCreate")
KV_BROWSER_FACTORY(ScreenshotNode, ScreenshotConfig, "Core.Browser.Screenshot.ErrOnCreate")
KV_BROWSER_FACTORY(SaveImageNode, SaveImageConfig, "Core.Browser.SaveImage.ErrOnCreate")

}  // namespace kv::nodes::browser

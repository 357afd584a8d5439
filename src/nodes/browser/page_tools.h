// The nodes that reach into a page beyond its elements: running a script with the message at hand,
// answering or reading an alert, saving a screenshot, and saving the picture of an image element.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "json/decode.h"
#include "nodes/browser/elements.h"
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

class RunScriptNode : public runtime::Worker<RunScriptNode, RunScriptConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Browser.RunScript.ErrOnCreate",
                                     "Core.Browser.RunScript.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};
class AlertNode : public runtime::Worker<AlertNode, AlertConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Browser.Alert.ErrOnCreate", "Core.Browser.Alert.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};
class ScreenshotNode : public runtime::Worker<ScreenshotNode, ScreenshotConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Browser.Screenshot.ErrOnCreate",
                                     "Core.Browser.Screenshot.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

class SaveImageNode : public runtime::Worker<SaveImageNode, SaveImageConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return {.create = "Core.Browser.SaveImage.ErrOnCreate",
            .pipeline = {.parse_code = "Core.Browser.SaveImage.OnMessage",
                         .encode_code = "Core.Browser.SaveImage.OutputMarshal"}};
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::browser

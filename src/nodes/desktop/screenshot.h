// The "desktop-screenshot" node type: saves a capture of the whole main display as a PNG file.
#pragma once

#include <optional>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::desktop {

struct ScreenshotNodeConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InSaveFilePath;
  std::optional<runtime::Var> OutPath;
};
KV_JSON_RECORD(ScreenshotNodeConfig, KV_EMBED(Common), KV_FIELD(InSaveFilePath), KV_FIELD(OutPath))

// Writes the file (created rw-rw-rw- before the file-creation mask, or emptied) and then stores its path
// through OutPath; the file stays written when that store fails.
class ScreenshotNode : public runtime::Worker<ScreenshotNode, ScreenshotNodeConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Desktop.Screenshot.ErrOnCreate",
                                     "Core.Desktop.Screenshot.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::desktop

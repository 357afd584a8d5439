// The desktop-screenshot node's behaviour.
#include "nodes/desktop/screenshot.h"

#include "lib/desktopkit/picture.h"
#include "platform/screen.h"
#include "platform/screen_files.h"
#include "runtime/value.h"

namespace kv::nodes::desktop {

// Turns one message into a PNG file of the screen. The target path is read from the raw message,
// the screen is captured, encoded and written, and the path is then stored in msg, which becomes
// the reply. Each failing step ends the work, so an empty path or a failed capture leaves the file
// untouched.
runtime::Outcome<runtime::Reply> ScreenshotNode::Work(const runtime::Context&, std::string_view raw,
                                                      nlohmann::json& msg) {
  auto path = runtime::GetStringValue(raw, config_.InSaveFilePath);
  if (!path) return std::unexpected(std::move(path).error());
  if (path->empty())
    return runtime::Failed("Core.Desktop.Screenshot.ErrInput", "Save file path can not be empty");
  auto screen = platform::CaptureScreen();
  if (!screen) return runtime::Failed("Core.Desktop.Screenshot.ErrCaptureScreen", screen.error().text);
  // The file is created (or emptied) also when the encoding fails, as it would be before a streamed one.
  auto png = lib::desktopkit::EncodePng(*screen);
  auto written = platform::WriteFileWithMode(*path, png ? *png : std::string(), 0666);
  // Checked ahead of the encoding, so when both failed the file error is the one reported.
  if (!written) return runtime::Failed("Core.Desktop.Screenshot.ErrCreateFile", written.error().text);
  if (!png) return runtime::Failed("Core.Desktop.Screenshot.ErrEncodePng", png.error().text);
  if (auto stored = runtime::SetStringValue(msg, config_.OutPath, *path); !stored) {
    return std::unexpected(std::move(stored).error());
  }
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::desktop

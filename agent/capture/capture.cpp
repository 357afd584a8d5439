// Screen capture to base64 PNG text.
#include "agent/capture/capture.h"

#include "lib/codec/codec.h"
#include "lib/desktopkit/picture.h"
#include "platform/screen.h"

namespace kv::agent::capture {

// Capture, PNG encoding and base64 run in that order; the first failure returns its own error
// unchanged and no later step runs.
Result<std::string> CaptureText() {
  auto screen = platform::CaptureScreen();
  if (!screen) return std::unexpected(screen.error());
  auto png = lib::desktopkit::EncodePng(*screen);
  if (!png) return std::unexpected(png.error());
  return lib::codec::Base64Encode(*png);
}

}  // namespace kv::agent::capture

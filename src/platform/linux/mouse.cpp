// The mouse routines on X11: XTest fake motion and button events on the shared input connection, the
// pointer read back with XQueryPointer. Buttons: left 1, center 2, right 3; the wheel is buttons 4 (up)
// and 5 (down), one press and release a line.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <climits>

#include "platform/linux/x11_display.h"
#include "platform/native_input.h"

namespace kv::platform::native {

namespace {

unsigned XButton(MouseButton b) {
  switch (b) {
    case MouseButton::Right:
      return 3;
    case MouseButton::Center:
      return 2;
    case MouseButton::Left:
      break;
  }
  return 1;
}

int ToInt(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN / 2, INT_MAX / 2)); }

}  // namespace

Result<MousePos> PointerPosition() {
  auto s = x11::OpenInputSession();
  if (!s) return std::unexpected(s.error());
  Display* d = s->display();
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return MousePos{rx, ry};
}

Result<DisplaySize> MainDisplaySize() {
  auto s = x11::OpenInputSession();
  if (!s) return std::unexpected(s.error());
  Display* d = s->display();
  return DisplaySize{DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

Result<> PostMotion(std::int64_t x, std::int64_t y) {
  auto s = x11::OpenInputSession();
  if (!s) return std::unexpected(s.error());
  Display* d = s->display();
  XTestFakeMotionEvent(d, DefaultScreen(d), ToInt(x), ToInt(y), CurrentTime);
  XSync(d, False);
  return {};
}

Result<> PostButton(MouseButton button, bool down) {
  auto s = x11::OpenInputSession();
  if (!s) return std::unexpected(s.error());
  XTestFakeButtonEvent(s->display(), XButton(button), down ? True : False, CurrentTime);
  XSync(s->display(), False);
  return {};
}

Result<> PostScroll(bool up, std::uint32_t lines) {
  auto s = x11::OpenInputSession();
  if (!s) return std::unexpected(s.error());
  const unsigned button = up ? 4 : 5;
  for (std::uint32_t i = 0; i < lines; ++i) {
    XTestFakeButtonEvent(s->display(), button, True, CurrentTime);
    XTestFakeButtonEvent(s->display(), button, False, CurrentTime);
  }
  XSync(s->display(), False);
  return {};
}

}  // namespace kv::platform::native

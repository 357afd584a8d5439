// The shared X connection of the input layer.
#include "platform/linux/x11_display.h"

#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <string>

namespace kv::platform::x11 {

namespace {

std::mutex g_mu;
Display* g_display = nullptr;

// Xlib's default handler ends the process on any protocol error; an input request the server refuses
// (a key code it no longer maps, a stale window) is not worth that.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

Result<InputSession> OpenInputSession() {
  std::unique_lock lock(g_mu);
  if (g_display) return InputSession(g_display, std::move(lock));
  static std::once_flag threads;
  std::call_once(threads, [] { XInitThreads(); });
  const char* name = std::getenv("DISPLAY");
  const std::string shown = name && *name ? name : "(DISPLAY not set)";
  Display* d = XOpenDisplay(nullptr);
  if (!d) return Fail("Cannot open the X display " + shown);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(d);
    return Fail("The X display " + shown + " has no XTest extension");
  }
  XSetErrorHandler(IgnoreErrors);
  // Our fake input must not be held back by another client's server grab.
  XTestGrabControl(d, True);
  g_display = d;
  return InputSession(g_display, std::move(lock));
}

}  // namespace kv::platform::x11

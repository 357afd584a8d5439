// The recording test window.
#include "platform/input_test_window.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) would clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <sstream>

#include "platform/keyboard.h"

namespace kv::platform::testing {

// Covers the test display with a window that records the keys, buttons and pointer moves reaching
// it, in a list that tests can wait on or print as a short trace. The constructor returns only
// once the window is mapped and has the focus, so that input sent afterwards lands in it. Events
// stay on the X connection until Drain turns them into records; WaitFor calls Drain, while the
// traces show just what is recorded so far. The UntilMark calls therefore tap z as an end mark,
// wait for its release and cut it off the text.
struct InputWindow::Impl {
  Display* d = nullptr;
  Window w = 0;
};

// X reports the state as it was just before the event: the press of Shift itself does not carry
// ShiftMask yet, while its release still does. The same holds for the button bits.
bool InputEvent::shift() const { return state & ShiftMask; }
bool InputEvent::control() const { return state & ControlMask; }
bool InputEvent::alt() const { return state & Mod1Mask; }
bool InputEvent::super() const { return state & Mod4Mask; }
bool InputEvent::button1() const { return state & Button1Mask; }
bool InputEvent::button3() const { return state & Button3Mask; }

std::string InputEvent::Describe() const {
  // Indexed by the event's kind, so the order here has to follow the enumerators' values.
  static const char* kinds[] = {"KeyPress", "KeyRelease", "ButtonPress", "ButtonRelease", "Motion"};
  std::ostringstream o;
  o << kinds[kind] << " button=" << button << " keysym=0x" << std::hex << keysym << std::dec << " state=0x"
    << std::hex << state << std::dec << " at " << x << "," << y;
  return o.str();
}

// An unknown name gives NoSymbol, which is 0.
std::uint64_t KeySymOf(const char* name) { return XStringToKeysym(name); }

InputWindow::InputWindow() : impl_(std::make_unique<Impl>()) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    // The failure is recorded but the object is still built, with a null display that WaitFor and
    // the destructor check for.
    ADD_FAILURE() << "cannot open the test display";
    return;
  }
  impl_->d = d;
  const int screen = DefaultScreen(d);
  XSetWindowAttributes a{};
  // Keeps a window manager from moving, resizing or framing the window. It will not be given the
  // focus that way either, hence the explicit XSetInputFocus below.
  a.override_redirect = True;
  a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                 StructureNotifyMask | FocusChangeMask;
  impl_->w =
      XCreateWindow(d, RootWindow(d, screen), 0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen), 0,
                    CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
  XMapRaised(d, impl_->w);
  XEvent ev;
  // Setting the focus to a window that is not viewable yet is an X error, so the map has to be
  // confirmed first.
  do XWindowEvent(d, impl_->w, StructureNotifyMask, &ev);
  while (ev.type != MapNotify);
  XSetInputFocus(d, impl_->w, RevertToParent, CurrentTime);
  do XWindowEvent(d, impl_->w, FocusChangeMask, &ev);
  while (ev.type != FocusIn);
  // False keeps events that are already queued instead of throwing them away.
  XSync(d, False);
}

InputWindow::~InputWindow() {
  if (!impl_->d) return;
  XDestroyWindow(impl_->d, impl_->w);
  XCloseDisplay(impl_->d);
}

void InputWindow::Drain() {
  Display* d = impl_->d;
  // XPending sends buffered requests and reads what has arrived without blocking, so XNextEvent
  // always finds an event ready.
  while (XPending(d) > 0) {
    XEvent ev;
    XNextEvent(d, &ev);
    // Starts as a motion event, which is why the MotionNotify case sets no kind.
    InputEvent e{InputEvent::kMotion};
    switch (ev.type) {
      case MappingNotify:
        // Xlib caches the keyboard mapping; without the refresh, a key whose code was remapped
        // would be looked up under its old symbol.
        XRefreshKeyboardMapping(&ev.xmapping);
        continue;
      case KeyPress:
      case KeyRelease: {
        e.kind = ev.type == KeyPress ? InputEvent::kKeyDown : InputEvent::kKeyUp;
        KeySym ks = NoSymbol;
        char buf[16];
        // Applies the modifiers in the event's state, so the A key with Shift held is recorded as
        // A, not a.
        XLookupString(&ev.xkey, buf, sizeof buf, &ks, nullptr);
        // A modifier key by its unshifted name (Alt_L rather than Meta_L with Shift held).
        if (KeySym plain = XLookupKeysym(&ev.xkey, 0); IsModifierKey(plain)) ks = plain;
        e.keysym = ks;
        e.state = ev.xkey.state;
        e.x = ev.xkey.x_root;
        e.y = ev.xkey.y_root;
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        e.kind = ev.type == ButtonPress ? InputEvent::kButtonDown : InputEvent::kButtonUp;
        e.button = ev.xbutton.button;
        e.state = ev.xbutton.state;
        e.x = ev.xbutton.x_root;
        e.y = ev.xbutton.y_root;
        break;
      case MotionNotify:
        e.state = ev.xmotion.state;
        e.x = ev.xmotion.x_root;
        e.y = ev.xmotion.y_root;
        break;
      default:
        // Map and focus events are taken off the queue but not recorded; this continues the while
        // loop past the push_back.
        continue;
    }
    events_.push_back(e);
  }
}

bool InputWindow::WaitFor(const std::function<bool(const InputEvent&)>& pred, std::chrono::milliseconds d) {
  if (!impl_->d) return false;
  const auto until = std::chrono::steady_clock::now() + d;
  // Starts at the first record, so an event that came before the call ends the wait at once.
  // Within one call each record is tested only once.
  std::size_t checked = 0;
  for (;;) {
    Drain();
    for (; checked < events_.size(); ++checked) {
      if (pred(events_[checked])) return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Checked after draining and testing, so even a zero wait looks once at what has already
    // arrived.
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(impl_->d), POLLIN, 0};
    // Sleeps until the connection has data, but at most 100 ms before looking again: with 250 ms
    // left it waits 100, not 250.
    poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
  }
}

bool InputWindow::WaitForKeyRelease(std::uint64_t keysym, std::chrono::milliseconds d) {
  return WaitFor([&](const InputEvent& e) { return e.kind == InputEvent::kKeyUp && e.keysym == keysym; }, d);
}

std::vector<InputEvent> InputWindow::NonMotion() const {
  std::vector<InputEvent> out;
  for (const auto& e : events_) {
    if (e.kind != InputEvent::kMotion) out.push_back(e);
  }
  return out;
}

namespace {

// "+a -a +z -z" becomes "+a -a". If a modifier is still held, the mark prints as, say, "+z(c)
// -z(c)", does not match and stays visible in the result.
std::string WithoutMark(std::string s) {
  const std::string mark = "+z -z";
  if (s.ends_with(mark)) {
    s.erase(s.size() - mark.size());
    while (!s.empty() && s.back() == ' ') s.pop_back();
  }
  return s;
}

// Typing a capital A with the left Shift key gives "+Shift_L +A(s) -A(s) -Shift_L"; with buttons
// on, a click adds "down1@10,20 up1@10,20". Motion is left out in both forms.
std::string TraceOf(const std::vector<InputEvent>& events, bool buttons) {
  std::string s;
  for (const auto& e : events) {
    if (e.kind == InputEvent::kButtonDown || e.kind == InputEvent::kButtonUp) {
      if (!buttons) continue;
      if (!s.empty()) s += " ";
      s += (e.kind == InputEvent::kButtonDown ? "down" : "up") + std::to_string(e.button) + "@" +
           std::to_string(e.x) + "," + std::to_string(e.y);
      continue;
    }
    if (e.kind != InputEvent::kKeyDown && e.kind != InputEvent::kKeyUp) continue;
    if (!s.empty()) s += " ";
    s += e.kind == InputEvent::kKeyDown ? "+" : "-";
    // Names of Unicode keysyms are made on the heap: show those as numbers.
    const bool unicode = (e.keysym & 0xff000000) == 0x01000000;
    const char* name = unicode ? nullptr : XKeysymToString(static_cast<KeySym>(e.keysym));
    char hex[32];
    if (!name) {
      std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(e.keysym));
      name = hex;
    }
    s += name;
    // Modifier keys get no suffix; otherwise the release of Shift, whose state still has the shift
    // bit, would read "-Shift_L(s)".
    if (std::string_view(name).ends_with("_L") || std::string_view(name).ends_with("_R")) continue;
    std::string mods;
    if (e.shift()) mods += "s";
    if (e.control()) mods += "c";
    if (e.alt()) mods += "a";
    if (e.super()) mods += "w";
    if (!mods.empty()) s += "(" + mods + ")";
  }
  return s;
}

}  // namespace

std::string InputWindow::KeyTrace() const { return TraceOf(events_, false); }

std::string InputWindow::Trace() const { return TraceOf(events_, true); }

// The server delivers events in the order it handled the input, so once the release of z is
// recorded, the input sent before it is recorded too. KeyTap reports success as an empty text.
std::string InputWindow::KeysUntilMark() {
  EXPECT_EQ(KeyTap("z"), "");
  EXPECT_TRUE(WaitForKeyRelease(XK_z));
  return WithoutMark(KeyTrace());
}

std::string InputWindow::TraceUntilMark() {
  EXPECT_EQ(KeyTap("z"), "");
  EXPECT_TRUE(WaitForKeyRelease(XK_z));
  return WithoutMark(Trace());
}

}  // namespace kv::platform::testing

// The keyboard routines on X11: XTest fake key events on the shared input connection.
//
// Key codes of the key-name table are turned into keysyms and found in the keyboard mapping read once per
// connection. Modifier flags are the modifier keys (Shift_L, Control_L, Alt_L, Super_L) held down around
// the key's events. A keysym that no key carries (a typed character outside the layout, an F-key or media
// key the keymap lacks) is given to one of the keycodes the keymap leaves empty, in turn, so that clients
// that look the mapping up late still see the right symbol for a while; those keycodes keep their
// symbols afterwards (no physical key produces them).
#include "platform/keyboard.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <map>
#include <optional>
#include <vector>

#include "platform/key_names.h"
#include "platform/linux/x11_display.h"
#include "platform/native_input.h"

namespace kv::platform::native {

namespace {

// The keysym of a key-name code; 0 for a code that has none here.
KeySym CodeKeySym(std::uint16_t code) {
  switch (code) {
    case 51:
      return XK_BackSpace;
    case 117:
      return XK_Delete;
    case 36:
      return XK_Return;
    case 48:
      return XK_Tab;
    case 53:
      return XK_Escape;
    case 126:
      return XK_Up;
    case 125:
      return XK_Down;
    case 124:
      return XK_Right;
    case 123:
      return XK_Left;
    case 115:
      return XK_Home;
    case 119:
      return XK_End;
    case 116:
      return XK_Prior;
    case 121:
      return XK_Next;
    case 122:
      return XK_F1;
    case 120:
      return XK_F2;
    case 99:
      return XK_F3;
    case 118:
      return XK_F4;
    case 96:
      return XK_F5;
    case 97:
      return XK_F6;
    case 98:
      return XK_F7;
    case 100:
      return XK_F8;
    case 101:
      return XK_F9;
    case 109:
      return XK_F10;
    case 103:
      return XK_F11;
    case 111:
      return XK_F12;
    case 105:
      return XK_Print;  // shared by "f13", "print" and "printscreen": the print-screen key here
    case 107:
      return XK_F14;
    case 113:
      return XK_F15;
    case 106:
      return XK_F16;
    case 64:
      return XK_F17;
    case 79:
      return XK_F18;
    case 80:
      return XK_F19;
    case 90:
      return XK_F20;
    case 55:
      return XK_Super_L;
    case 54:
      return XK_Super_R;
    case 58:
      return XK_Alt_L;
    case 61:
      return XK_Alt_R;
    case 59:
      return XK_Control_L;
    case 62:
      return XK_Control_R;
    case 56:
      return XK_Shift_L;
    case 60:
      return XK_Shift_R;
    case 57:
      return XK_Caps_Lock;
    case 49:
      return XK_space;
    case 114:
      return XK_Insert;
    case 71:
      return XK_Num_Lock;
    case 82:
      return XK_KP_0;
    case 83:
      return XK_KP_1;
    case 84:
      return XK_KP_2;
    case 85:
      return XK_KP_3;
    case 86:
      return XK_KP_4;
    case 87:
      return XK_KP_5;
    case 88:
      return XK_KP_6;
    case 89:
      return XK_KP_7;
    case 91:
      return XK_KP_8;
    case 92:
      return XK_KP_9;
    case 65:
      return XK_KP_Decimal;
    case 69:
      return XK_KP_Add;
    case 78:
      return XK_KP_Subtract;
    case 67:
      return XK_KP_Multiply;
    case 75:
      return XK_KP_Divide;
    case 76:
      return XK_KP_Enter;
    case 81:
      return XK_KP_Equal;
    case 1000:
      return XF86XK_AudioRaiseVolume;
    case 1001:
      return XF86XK_AudioLowerVolume;
    case 1002:
      return XF86XK_MonBrightnessUp;
    case 1003:
      return XF86XK_MonBrightnessDown;
    case 1007:
      return XF86XK_AudioMute;
    case 1016:
      return XF86XK_AudioPlay;
    case 1017:
      return XF86XK_AudioNext;
    case 1018:
      return XF86XK_AudioPrev;
    case 1021:
      return XF86XK_KbdBrightnessUp;
    case 1022:
      return XF86XK_KbdBrightnessDown;
    case 1023:
      return XF86XK_KbdLightOnOff;
    default:
      return 0;
  }
}

// The keysym that types character c; control characters with a key of their own use it.
KeySym CharKeySym(char32_t c) {
  switch (c) {
    case U'\b':
      return XK_BackSpace;
    case U'\t':
      return XK_Tab;
    case U'\n':
    case U'\r':
      return XK_Return;
    case 0x1B:
      return XK_Escape;
    case 0x7F:
      return XK_Delete;
    default:
      break;
  }
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x01000000 | c;
}

struct Place {
  KeyCode code;
  int level;  // 0: no modifier, 1: with Shift
};

// The keyboard mapping as read on first use, and the keycodes handed out for keysyms it lacks. Guarded by
// the input session's lock.
struct KeyMap {
  bool built = false;
  std::map<KeySym, Place> places;     // lowest keycode, level 0 before level 1
  std::vector<KeyCode> spare;         // keycodes with no symbol at all
  std::map<KeySym, KeyCode> lent;     // keysym -> spare keycode currently carrying it
  std::map<KeyCode, KeySym> lent_to;  // the reverse
  std::size_t next_spare = 0;
};
KeyMap g_keys;

bool Build(Display* d) {
  if (g_keys.built) return true;
  int min = 0, max = 0;
  XDisplayKeycodes(d, &min, &max);
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  if (!syms || per <= 0) return false;
  XModifierKeymap* mods = XGetModifierMapping(d);
  auto is_modifier = [&](KeyCode kc) {
    if (!mods) return false;
    for (int i = 0; i < 8 * mods->max_keypermod; ++i) {
      if (mods->modifiermap[i] == kc) return true;
    }
    return false;
  };
  for (int level = 0; level < 2 && level < per; ++level) {
    for (int kc = min; kc <= max; ++kc) {
      KeySym ks = syms[(kc - min) * per + level];
      if (ks != NoSymbol) g_keys.places.try_emplace(ks, Place{static_cast<KeyCode>(kc), level});
    }
  }
  for (int kc = min; kc <= max; ++kc) {
    bool empty = true;
    for (int i = 0; i < per; ++i) empty = empty && syms[(kc - min) * per + i] == NoSymbol;
    if (empty && !is_modifier(static_cast<KeyCode>(kc))) g_keys.spare.push_back(static_cast<KeyCode>(kc));
  }
  if (mods) XFreeModifiermap(mods);
  XFree(syms);
  g_keys.built = true;
  return true;
}

// A spare keycode that carries ks at both levels (so Shift does not change it); nullopt when the keymap
// has no spare keycode.
std::optional<KeyCode> Lend(Display* d, KeySym ks) {
  if (auto it = g_keys.lent.find(ks); it != g_keys.lent.end()) return it->second;
  if (g_keys.spare.empty()) return std::nullopt;
  const KeyCode kc = g_keys.spare[g_keys.next_spare++ % g_keys.spare.size()];
  if (auto old = g_keys.lent_to.find(kc); old != g_keys.lent_to.end()) {
    g_keys.lent.erase(old->second);
    g_keys.lent_to.erase(old);
  }
  KeySym both[2] = {ks, ks};
  XChangeKeyboardMapping(d, kc, 2, both, 1);
  XSync(d, False);
  g_keys.lent[ks] = kc;
  g_keys.lent_to[kc] = ks;
  return kc;
}

std::optional<KeyCode> Unmodified(KeySym ks) {
  auto it = g_keys.places.find(ks);
  if (it == g_keys.places.end() || it->second.level != 0) return std::nullopt;
  return it->second.code;
}

// The modifier keys of a flag mask, in a fixed order.
std::vector<KeyCode> ModifierKeys(Display* d, std::uint32_t flags) {
  static constexpr std::pair<std::uint32_t, KeySym> kKeys[] = {{kFlagShift, XK_Shift_L},
                                                               {kFlagControl, XK_Control_L},
                                                               {kFlagAlt, XK_Alt_L},
                                                               {kFlagCommand, XK_Super_L}};
  std::vector<KeyCode> out;
  for (const auto& [flag, ks] : kKeys) {
    if (!(flags & flag)) continue;
    auto kc = Unmodified(ks);
    if (!kc) kc = Lend(d, ks);
    if (kc) out.push_back(*kc);
  }
  return out;
}

void Toggle(Display* d, KeyCode kc, bool down) { XTestFakeKeyEvent(d, kc, down ? True : False, CurrentTime); }

}  // namespace

Result<std::optional<NativeKey>> KeyForChar(char c) {
  auto s = x11::OpenInputSession();
  if (!s) return std::unexpected(s.error());
  if (!Build(s->display())) return Fail("Cannot read the keyboard mapping of the X display");
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80 || (u < 0x20 && u != '\b' && u != '\t' && u != '\r' && u != 0x1B)) return std::nullopt;
  auto kc = Unmodified(CharKeySym(u));
  if (!kc) return std::nullopt;
  return NativeKey{*kc};
}

Result<std::optional<NativeKey>> KeyForCode(std::uint16_t code) {
  const KeySym ks = CodeKeySym(code);
  if (ks == 0) return std::nullopt;
  auto s = x11::OpenInputSession();
  if (!s) return std::unexpected(s.error());
  if (!Build(s->display())) return Fail("Cannot read the keyboard mapping of the X display");
  auto kc = Unmodified(ks);
  if (!kc) kc = Lend(s->display(), ks);
  if (!kc) return std::nullopt;
  return NativeKey{*kc};
}

Result<> PostKey(NativeKey key, KeyAction action, std::uint32_t flags) {
  auto s = x11::OpenInputSession();
  if (!s) return std::unexpected(s.error());
  Display* d = s->display();
  if (!Build(d)) return Fail("Cannot read the keyboard mapping of the X display");
  const auto kc = static_cast<KeyCode>(key.code);
  std::vector<KeyCode> mods = ModifierKeys(d, flags);
  std::erase(mods, kc);
  for (KeyCode m : mods) Toggle(d, m, true);
  if (action != KeyAction::Up) Toggle(d, kc, true);
  if (action != KeyAction::Down) Toggle(d, kc, false);
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) Toggle(d, *it, false);
  XSync(d, False);
  return {};
}

Result<bool> PostCharacter(char32_t c) {
  auto s = x11::OpenInputSession();
  if (!s) return std::unexpected(s.error());
  Display* d = s->display();
  if (!Build(d)) return Fail("Cannot read the keyboard mapping of the X display");
  const KeySym ks = CharKeySym(c);
  std::optional<KeyCode> shift;
  std::optional<KeyCode> kc;
  if (auto it = g_keys.places.find(ks); it != g_keys.places.end()) {
    kc = it->second.code;
    if (it->second.level == 1) {
      shift = Unmodified(XK_Shift_L);
      if (!shift) kc.reset();
    }
  }
  if (!kc) kc = Lend(d, ks);
  if (!kc) return false;
  if (shift) Toggle(d, *shift, true);
  Toggle(d, *kc, true);
  Toggle(d, *kc, false);
  if (shift) Toggle(d, *shift, false);
  XSync(d, False);
  return true;
}

}  // namespace kv::platform::native

// The key-name table.
#include "platform/key_names.h"

#include <array>

namespace kv::platform {

namespace {

// Maps key names to numeric codes through one constant table, which is handed out whole as a span
// and searched front to back by the lookup. Names must stay unique, because the lookup returns the
// first match and a later duplicate would never be found. Codes may repeat, so a code does not
// lead back to one name: "print", "printscreen" and "f13" all give 105. A name without a key keeps
// its row with kNoKey, and the keyboard code refuses it just as it refuses an unknown name.
constexpr KeyName kKeyNames[] = {
    // Editing and navigation.
    {"backspace", 51},
    {"delete", 117},
    {"enter", 36},
    {"tab", 48},
    {"esc", 53},
    {"escape", 53},
    {"up", 126},
    {"down", 125},
    {"right", 124},
    {"left", 123},
    {"home", 115},
    {"end", 119},
    {"pageup", 116},
    {"pagedown", 121},
    // Function keys.
    {"f1", 122},
    {"f2", 120},
    {"f3", 99},
    {"f4", 118},
    {"f5", 96},
    {"f6", 97},
    {"f7", 98},
    {"f8", 100},
    {"f9", 101},
    {"f10", 109},
    {"f11", 103},
    {"f12", 111},
    {"f13", 105},
    {"f14", 107},
    {"f15", 113},
    {"f16", 106},
    {"f17", 64},
    {"f18", 79},
    {"f19", 80},
    {"f20", 90},
    {"f21", kNoKey},
    {"f22", kNoKey},
    {"f23", kNoKey},
    {"f24", kNoKey},
    // Modifier and other keys.
    {"cmd", 55},
    {"lcmd", 55},
    {"rcmd", 54},
    {"command", 55},
    {"alt", 58},
    {"lalt", 58},
    {"ralt", 61},
    {"ctrl", 59},
    {"lctrl", 59},
    {"rctrl", 62},
    {"control", 59},
    {"shift", 56},
    {"lshift", 56},
    {"rshift", 60},
    {"right_shift", 60},
    {"capslock", 57},
    {"space", 49},
    {"print", 105},
    {"printscreen", 105},
    {"insert", 114},
    {"menu", kNoKey},
    // Media keys.
    {"audio_mute", 1007},
    {"audio_vol_down", 1001},
    {"audio_vol_up", 1000},
    {"audio_play", 1016},
    {"audio_stop", kNoKey},
    {"audio_pause", 1016},
    {"audio_prev", 1018},
    {"audio_next", 1017},
    {"audio_rewind", kNoKey},
    {"audio_forward", kNoKey},
    {"audio_repeat", kNoKey},
    {"audio_random", kNoKey},
    // Keypad.
    {"num0", 82},
    {"num1", 83},
    {"num2", 84},
    {"num3", 85},
    {"num4", 86},
    {"num5", 87},
    {"num6", 88},
    {"num7", 89},
    {"num8", 91},
    {"num9", 92},
    {"num_lock", 71},
    {"num.", 65},
    {"num+", 69},
    {"num-", 78},
    {"num*", 67},
    {"num/", 75},
    {"num_clear", 71},
    {"num_enter", 76},
    {"num_equal", 81},
    {"numpad_0", 82},
    {"numpad_1", 83},
    {"numpad_2", 84},
    {"numpad_3", 85},
    {"numpad_4", 86},
    {"numpad_5", 87},
    {"numpad_6", 88},
    {"numpad_7", 89},
    {"numpad_8", 91},
    {"numpad_9", 92},
    {"numpad_lock", 71},
    // Lights.
    {"lights_mon_up", 1002},
    {"lights_mon_down", 1003},
    {"lights_kbd_toggle", 1023},
    {"lights_kbd_up", 1021},
    {"lights_kbd_down", 1022},
};

}  // namespace

// The span views the static array, so it stays valid for the whole run and its length follows the
// rows.
std::span<const KeyName> KeyNames() { return kKeyNames; }

// No case folding or trimming: "enter" gives 36, "Enter" gives nullopt. "f21" gives kNoKey instead
// of nullopt, so a caller that needs a real key must test for both.
std::optional<std::uint16_t> LookupKeyName(std::string_view name) {
  for (const KeyName& k : kKeyNames) {
    if (k.name == name) return k.code;
  }
  return std::nullopt;
}

}  // namespace kv::platform

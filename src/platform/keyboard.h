// Keyboard input wherever the keyboard focus is: tap or toggle a key with modifier flags held, and type a
// text by its characters. A key is a single character (looked up on the current layout: only characters
// typed without modifiers, so "A" is refused and is typed as "a" with "shift") or a name of key_names.h.
//
// KeyTap and KeyToggle return an error text, empty on success, tested in this order:
//   "Invalid key state specified."  (KeyToggle only) a state other than "down" and "up"
//   "Invalid key flag specified."   the first flag name, in argument order, not in the flag table
//   "Invalid key code specified."   a key that cannot be resolved (also the empty key)
// On an error nothing is posted and nothing is slept. When the desktop cannot be reached the text says so.
// Key names, states and flag names end at their first zero byte. Several threads may call at once;
// nothing orders their events.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/input_delay.h"
#include "platform/result.h"

namespace kv::platform {

// Modifier flag masks.
inline constexpr std::uint32_t kFlagShift = 0x20000;
inline constexpr std::uint32_t kFlagControl = 0x40000;
inline constexpr std::uint32_t kFlagAlt = 0x80000;
inline constexpr std::uint32_t kFlagCommand = 0x100000;  // the system ("Super"/"Windows") key here

// Slept after a toggle, and after a tap unless the tap names its own delay.
inline constexpr double kKeyboardDelayMillis = 10;

inline constexpr std::string_view kInvalidKeyState = "Invalid key state specified.";
inline constexpr std::string_view kInvalidKeyFlag = "Invalid key flag specified.";
inline constexpr std::string_view kInvalidKeyCode = "Invalid key code specified.";

// The mask of one flag name: "alt"/"lalt"/"ralt", "command"/"cmd"/"lcmd"/"rcmd",
// "control"/"ctrl"/"lctrl"/"rctrl", "shift"/"lshift"/"rshift"/"right_shift", "none" (0); nullopt for any
// other name.
std::optional<std::uint32_t> CheckKeyFlags(std::string_view flag);

// Presses and releases the key with the flags held, then sleeps the tap delay (10 ms unless given; a
// negative delay sleeps nothing). A first flag name "null" means no flags, and a second one is then not
// read. The list form refuses an empty list.
std::string KeyTap(std::string_view key);
std::string KeyTap(std::string_view key, std::string_view flag);
std::string KeyTap(std::string_view key, std::string_view flag1, std::string_view flag2);
std::string KeyTap(std::string_view key, std::string_view flag, std::int64_t delay_ms);
std::string KeyTap(std::string_view key, std::span<const std::string> flags, std::int64_t delay_ms = 10);

// "down" presses, "up" releases the key with the flags held around that one event, then sleeps 10 ms.
// Absent arguments are "null": an absent state is refused, an absent (or "null") first flag means none.
std::string KeyToggle(std::string_view key, std::string_view state = "null", std::string_view flag1 = "null",
                      std::string_view flag2 = "null");

// Types the UTF-8 text (up to its first zero byte; a malformed sequence types U+FFFD) character by
// character, by Unicode value, whatever the layout and the modifier state. With rate > 0 (characters per
// minute) it sleeps 60000 / rate ms plus uniform(0, 62.5) ms after each character, through `sleep`; a
// sleep cut short ends the typing. Rate 0 (or below) types without pauses. A character that no key can be
// made to type is skipped with "Could not create keyboard event." on standard error.
Result<> TypeStrDelay(std::string_view text, std::int64_t rate, const Sleeper& sleep = {});
inline Result<> TypeStringDelayed(std::string_view text, std::int64_t rate, const Sleeper& sleep = {}) {
  return TypeStrDelay(text, rate, sleep);
}

// The UTF-8 decoding TypeStrDelay uses: one to four bytes a character, stopping at the first zero byte;
// a malformed or overlong sequence, a surrogate or a value above U+10FFFF gives U+FFFD for its first byte.
std::u32string DecodeUtf8(std::string_view text);

}  // namespace kv::platform

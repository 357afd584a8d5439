// The native routines beneath the mouse and keyboard operations: the only part of the input layer that
// talks to the display server. One implementation per operating system (linux/mouse.cpp,
// linux/keyboard.cpp). Each call delivers its events before it returns and sleeps nothing; a failure
// means the desktop cannot be reached.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/mouse.h"
#include "platform/result.h"

namespace kv::platform::native {

struct DisplaySize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

Result<MousePos> PointerPosition();
Result<DisplaySize> MainDisplaySize();
// Coordinates beyond the display server's range are held to it.
Result<> PostMotion(std::int64_t x, std::int64_t y);
Result<> PostButton(MouseButton button, bool down);
Result<> PostScroll(bool up, std::uint32_t lines);

// A key the display server can press, as resolved from a key code or a character.
struct NativeKey {
  std::uint32_t code = 0;
};
enum class KeyAction { Down, Up, Tap };

// The key typed by the one-byte character c without modifiers on the current layout (built once per
// connection); nullopt when no key types it that way.
Result<std::optional<NativeKey>> KeyForChar(char c);
// The key of a key-name code (see key_names.h); nullopt when the desktop has no such key.
Result<std::optional<NativeKey>> KeyForCode(std::uint16_t code);
// Presses, releases or taps the key with the modifier flags (kFlag* of keyboard.h) held around it.
Result<> PostKey(NativeKey key, KeyAction action, std::uint32_t flags);
// Types one character by its Unicode value (a press and a release), whatever the layout and the modifier
// state; false when no key could be made to type it.
Result<bool> PostCharacter(char32_t c);

}  // namespace kv::platform::native

// The keyboard operations: flag names, key resolution, tap delays and typing pauses over the native
// routines.
#include "platform/keyboard.h"

#include <cstdio>
#include <optional>

#include "platform/jitter.h"
#include "platform/key_names.h"
#include "platform/native_input.h"

namespace kv::platform {

namespace {

// Turns key, state and flag names into native key posts, and text into native character posts. A
// tap or toggle builds its flag mask first; Post then resolves the key, posts it and sleeps, and a
// failure returns its text before the next step. This order is what makes a bad flag win over a
// bad key. Typing takes its own path: decode the text, post each character, pause. No state is
// kept here between calls, but the pauses draw on the process-wide generator.
std::string_view CutAtNul(std::string_view s) {
  auto n = s.find('\0');
  return n == std::string_view::npos ? s : s.substr(0, n);
}

// The mask of the "null"-terminated pair of flag names key_tap and key_toggle take.
std::optional<std::uint32_t> PairFlags(std::string_view flag1, std::string_view flag2) {
  flag1 = CutAtNul(flag1);
  if (flag1 == "null") return 0u;
  auto mask = CheckKeyFlags(flag1);
  if (!mask) return std::nullopt;
  flag2 = CutAtNul(flag2);
  if (flag2 == "null") return mask;
  auto second = CheckKeyFlags(flag2);
  if (!second) return std::nullopt;
  // Naming a modifier twice is harmless: "shift" with "lshift" stays 0x20000, while "shift" with
  // "control" gives 0x60000.
  return *mask | *second;
}

// media records that the code came from the media range, so that Post can drop the flags.
struct Resolved {
  native::NativeKey key;
  bool media = false;
};

// nullopt inside: the key cannot be resolved.
Result<std::optional<Resolved>> ResolveKey(std::string_view key) {
  // Cut before the size is tested, so an "a" followed by a zero byte and more still counts as a
  // single character.
  key = CutAtNul(key);
  // This counts bytes, not characters: a two-byte UTF-8 letter goes to the name table instead and
  // is not found there.
  if (key.size() == 1) {
    auto k = native::KeyForChar(key[0]);
    if (!k) return std::unexpected(k.error());
    if (!*k) return std::optional<Resolved>();
    return std::optional<Resolved>(Resolved{**k, false});
  }
  auto code = LookupKeyName(key);
  // kNoKey is 9999, above kMediaKeyBase, so it must be refused here or it would go on as a media
  // code.
  if (!code || *code == kNoKey) return std::optional<Resolved>();
  auto k = native::KeyForCode(*code);
  if (!k) return std::unexpected(k.error());
  if (!*k) return std::optional<Resolved>();
  return std::optional<Resolved>(Resolved{**k, *code >= kMediaKeyBase});
}

// Posts the action and sleeps delay_ms on success.
std::string Post(std::string_view key, native::KeyAction action, std::uint32_t flags, double delay_ms) {
  auto resolved = ResolveKey(key);
  if (!resolved) return resolved.error().text;
  if (!*resolved) return std::string(kInvalidKeyCode);
  // Media keys carry no modifiers.
  auto posted = native::PostKey((*resolved)->key, action, (*resolved)->media ? 0 : flags);
  if (!posted) return posted.error().text;
  SleepMillis(delay_ms);
  return "";
}

std::string TapPair(std::string_view key, std::string_view flag1, std::string_view flag2,
                    std::int64_t delay) {
  auto flags = PairFlags(flag1, flag2);
  if (!flags) return std::string(kInvalidKeyFlag);
  return Post(key, native::KeyAction::Tap, *flags, static_cast<double>(delay));
}

}  // namespace

std::optional<std::uint32_t> CheckKeyFlags(std::string_view flag) {
  // Cut here as well because the list form of KeyTap passes its names on uncut.
  flag = CutAtNul(flag);
  if (flag == "alt" || flag == "lalt" || flag == "ralt") return kFlagAlt;
  if (flag == "command" || flag == "cmd" || flag == "lcmd" || flag == "rcmd") return kFlagCommand;
  if (flag == "control" || flag == "ctrl" || flag == "lctrl" || flag == "rctrl") return kFlagControl;
  if (flag == "shift" || flag == "lshift" || flag == "rshift" || flag == "right_shift") return kFlagShift;
  if (flag == "none") return 0u;
  return std::nullopt;
}

std::string KeyTap(std::string_view key) { return TapPair(key, "null", "null", 10); }
std::string KeyTap(std::string_view key, std::string_view flag) { return TapPair(key, flag, "null", 10); }
std::string KeyTap(std::string_view key, std::string_view flag1, std::string_view flag2) {
  return TapPair(key, flag1, flag2, 10);
}
std::string KeyTap(std::string_view key, std::string_view flag, std::int64_t delay_ms) {
  return TapPair(key, flag, "null", delay_ms);
}

std::string KeyTap(std::string_view key, std::span<const std::string> flags, std::int64_t delay_ms) {
  if (flags.empty()) return std::string(kInvalidKeyFlag);
  std::uint32_t mask = 0;
  for (const std::string& f : flags) {
    // The whole list is checked before Post runs, so a bad last name presses nothing. "null" has
    // no special meaning in a list and is refused.
    auto m = CheckKeyFlags(f);
    if (!m) return std::string(kInvalidKeyFlag);
    mask |= *m;
  }
  return Post(key, native::KeyAction::Tap, mask, static_cast<double>(delay_ms));
}

std::string KeyToggle(std::string_view key, std::string_view state, std::string_view flag1,
                      std::string_view flag2) {
  state = CutAtNul(state);
  if (state != "down" && state != "up") return std::string(kInvalidKeyState);
  auto flags = PairFlags(flag1, flag2);
  if (!flags) return std::string(kInvalidKeyFlag);
  return Post(key, state == "down" ? native::KeyAction::Down : native::KeyAction::Up, *flags,
              kKeyboardDelayMillis);
}

std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 == 0) break;
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte or 0xFF gives 0, which counts as malformed.
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    // Checking the length first keeps the reads of text[i + k] inside the text.
    bool ok = len > 0 && i + len <= text.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      // Each continuation byte adds six bits: C3 A9 starts as 3, then (3 << 6) | 0x29 gives 0xE9.
      c = (c << 6) | (b & 0x3F);
    }
    // The smallest value that needs each length, indexed by len; a lower value is an overlong
    // form.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(U'\uFFFD');
      // Step one byte only, so a good byte after a bad lead survives: C3 28 gives U+FFFD and then
      // "(".
      ++i;
      continue;
    }
    out.push_back(c);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

Result<> TypeStrDelay(std::string_view text, std::int64_t rate, const Sleeper& sleep) {
  // A rate of 1500 is 25 characters a second, so 40 ms each. The test also keeps a zero rate out
  // of the division.
  const double mspc = rate > 0 ? 1000.0 / (static_cast<double>(rate) / 60.0) : 0.0;
  for (char32_t c : DecodeUtf8(text)) {
    auto typed = native::PostCharacter(c);
    if (!typed) return std::unexpected(typed.error());
    if (!*typed) std::fputs("Could not create keyboard event.\n", stderr);
    // Without a pause nothing is drawn from the shared generator. A sleep cut short returns
    // success, so the caller cannot tell it from a finished text.
    if (mspc > 0 && !SleepMillis(mspc + DeadbeefUniform(0, 62.5), sleep)) return {};
  }
  return {};
}

}  // namespace kv::platform

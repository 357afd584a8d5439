// The key vocabulary: the name table, flag names and the UTF-8 decoding of typed text.
#include "platform/key_names.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "platform/keyboard.h"

namespace kv::platform {
namespace {

// Calls the lookups and the decoder as plain functions, without a window or a key press. One test
// walks the whole table to hold it to its rules; the others run rows of input and expected result.
// Each row sets a trace, so a failure shows which input caused it.
TEST(KeyNamesTest, HoldsUniqueLowerCaseNames) {
  auto names = KeyNames();
  EXPECT_EQ(names.size(), 106u);
  std::set<std::string_view> seen;
  for (const KeyName& k : names) {
    // insert reports false in second for a name already seen, which catches duplicates.
    EXPECT_TRUE(seen.insert(k.name).second) << k.name;
    for (char c : k.name) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << k.name;
  }
}

// The rows keep two outcomes apart: a name that is absent gives nullopt, while "f21" and "menu"
// are found and give kNoKey.
TEST(KeyNamesTest, LooksNamesUpExactly) {
  struct Case {
    std::string_view name;
    std::optional<std::uint16_t> code;
  } cases[] = {
      {"pageup", 116},
      {"pagedown", 121},
      {"page up", std::nullopt},
      {"enter", 36},
      {"Enter", std::nullopt},
      {"f21", kNoKey},
      {"menu", kNoKey},
      {"audio_vol_up", 1000},
      {"audio_mute", 1007},
      {"audio_pause", 1016},
      {"numpad_9", 92},
      {"num_clear", 71},
      {"lights_kbd_toggle", 1023},
      {"", std::nullopt},
      {"printscreen", 105},
      {"right_shift", 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(LookupKeyName(c.name), c.code);
  }
}

// "none" is a known name with mask 0, which is not the same as nullopt. "null" is refused here
// because only PairFlags gives it a meaning. The row with a zero byte passes its length
// explicitly, or the literal would end at "ctrl".
TEST(CheckKeyFlagsTest, MapsEveryVariantToOneMask) {
  struct Case {
    std::string_view name;
    std::optional<std::uint32_t> mask;
  } cases[] = {
      {"alt", 0x80000},
      {"lalt", 0x80000},
      {"ralt", 0x80000},
      {"command", 0x100000},
      {"cmd", 0x100000},
      {"lcmd", 0x100000},
      {"rcmd", 0x100000},
      {"control", 0x40000},
      {"ctrl", 0x40000},
      {"lctrl", 0x40000},
      {"rctrl", 0x40000},
      {"shift", 0x20000},
      {"lshift", 0x20000},
      {"rshift", 0x20000},
      {"right_shift", 0x20000},
      {"none", 0},
      {"Shift", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
      {"win", std::nullopt},
      {std::string_view("ctrl\0zz", 7), 0x40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(CheckKeyFlags(c.name), c.mask);
  }
}

// A rejected sequence uses up one byte, so its remaining bytes are judged again: ED A0 80 would
// decode to the surrogate U+D800, and each of its three bytes becomes U+FFFD.
TEST(DecodeUtf8Test, DecodesOneToFourBytesAndStopsAtTheFirstZero) {
  struct Case {
    std::string_view in;
    std::u32string want;
  } cases[] = {
      {"ab", U"ab"},
      {"h\xc3\xa9llo", U"h\u00e9llo"},
      {"\xe2\x82\xac", U"\u20ac"},
      {"\xf0\x9f\x98\x80!", U"\U0001F600!"},
      {std::string_view("ab\0cd", 5), U"ab"},
      {"\xc3", U"\uFFFD"},                      // cut short
      {"\xc3(", U"\uFFFD("},                    // bad continuation
      {"\xc0\xaf", U"\uFFFD\uFFFD"},            // overlong
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xff", U"\uFFFD"},
      {"", U""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(DecodeUtf8(c.in), c.want);
  }
}

}  // namespace
}  // namespace kv::platform

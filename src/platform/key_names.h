// The vocabulary of keys every node that presses keys shares: key names and their key codes. Codes below
// 1000 are the virtual key codes of the classic desktop keyboard; 1000 and above are media keys (1000 plus
// the auxiliary key type: sound up 0, down 1, brightness up 2, down 3, mute 7, play 16, next 17,
// previous 18, keyboard light up 21, down 22, toggle 23); kNoKey marks a name that has no key here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kv::platform {

inline constexpr std::uint16_t kNoKey = 9999;
inline constexpr std::uint16_t kMediaKeyBase = 1000;

struct KeyName {
  std::string_view name;
  std::uint16_t code;
};

// The named rows in table order (106 of them; names unique, lower case).
std::span<const KeyName> KeyNames();

// The code of a name, matched exactly; nullopt for a name that is not in the table. A row may hold kNoKey.
std::optional<std::uint16_t> LookupKeyName(std::string_view name);

}  // namespace kv::platform

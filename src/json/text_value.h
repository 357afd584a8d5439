// A value kept as its JSON text, for code that already has the text of a value it puts into a message
// that is written next: json::Write writes it back as that text, so the value is not built and copied only
// to be written again. Inside a nlohmann value it is a binary value of the subtype kJsonTextSubtype whose
// bytes are the text, as json/number.h keeps numbers; code that reads the value sees neither an object nor
// a number.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace kv::json {

inline constexpr std::uint64_t kJsonTextSubtype = 0x4b564a;  // "KVJ"

// The text as a value (text must be one JSON value as json::Write writes it).
inline nlohmann::json JsonText(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return nlohmann::json::binary(nlohmann::json::binary_t::container_type(bytes, bytes + text.size()),
                                kJsonTextSubtype);
}

// The bytes of a binary value of the given subtype as text; nullopt for every other value.
template <class J>
std::optional<std::string_view> KeptTextOf(const J& v, std::uint64_t subtype) {
  if (!v.is_binary()) return std::nullopt;
  const auto& b = v.get_binary();
  if (!b.has_subtype() || b.subtype() != subtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// The text of a value kept as JSON text; nullopt for every other value.
template <class J>
std::optional<std::string_view> JsonTextOf(const J& v) {
  return KeptTextOf(v, kJsonTextSubtype);
}

}  // namespace kv::json

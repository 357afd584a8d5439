// Base64 (standard alphabet, padded) and hexadecimal texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::lib::codec {

std::string Base64Encode(std::string_view bytes);
// Accepts padded standard base64 only; nullopt on any other character or a bad length.
std::optional<std::string> Base64Decode(std::string_view text);

// Lower-case hexadecimal.
std::string HexEncode(std::string_view bytes);
// Either letter case; an odd length or a non-hex character gives nullopt.
std::optional<std::string> HexDecode(std::string_view text);

}  // namespace kv::lib::codec

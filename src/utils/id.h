// Message ids: the short random texts that trigger nodes stamp on every message they start.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kv::utils {

// The 32 letters and digits of a message id, in encoding order.
inline constexpr std::string_view kIdAlphabet = "ybndrfg8ejkmcpqxot1uwisza345h769";

// A fresh message id: the first 26 characters of the base-32 text (alphabet above, most significant bit
// first) of a random version-4 UUID. Always 26 characters.
std::string NewId();

// The id text of 16 given bytes, as NewId forms it (16 zero bytes give 26 letters "y").
std::string EncodeId(const std::array<std::uint8_t, 16>& bytes);

// A random version-4 UUID in its canonical text: 36 characters, lower-case hexadecimal digits in groups of
// 8, 4, 4, 4 and 12 joined by hyphens (the ids of open sessions and handles).
std::string NewUuid();

}  // namespace kv::utils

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

}  // namespace kv::utils

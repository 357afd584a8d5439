// Key derivations of the login: HKDF and PBKDF2 over SHA-256, and the password exponent x built from them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "lib/srp/hex.h"
#include "platform/result.h"

namespace kv::lib::srp {

// HKDF (extract and expand) with SHA-256; length at most 255 * 32. An empty salt means the hash-length zero
// key.
Result<Bytes> HkdfSha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                         std::span<const std::uint8_t> info, std::size_t length);

// PBKDF2 with HMAC-SHA256; iterations >= 1.
Result<Bytes> Pbkdf2Sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                           int iterations, std::size_t length);

// The password exponent x as big-endian bytes (32, leading zeros kept): HKDF of the identity under the salt
// gives 32 bytes whose lower-case hex text salts 100,000 rounds of PBKDF2 over the password. Always SHA-256,
// whatever hash the group uses. Intermediate values are wiped.
Result<Bytes> GetX(std::span<const std::uint8_t> salt, std::string_view identity, std::string_view password);

}  // namespace kv::lib::srp

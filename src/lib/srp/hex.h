// Hexadecimal text <-> bytes for the SRP exchange: the lenient reader of the group primes and the strict
// readers of the values the cloud sends ("salt", "b", "m2").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv::lib::srp {

using Bytes = std::vector<std::uint8_t>;

// Drops every character that is not a hexadecimal digit and decodes the rest two digits to a byte; a last
// unpaired digit is ignored. Meant for constant texts laid out in groups with blanks and line ends.
Bytes BytesFromHexString(std::string_view text);

// Decodes a byte string (a salt) exactly as written: either letter case, leading zero bytes kept. An empty
// text is an empty byte string; an odd number of digits or any other character fails.
Result<Bytes> DecodeHex(std::string_view text);

// Decodes a big-endian number (B, M2): like DecodeHex, but an odd number of digits reads as if led by a "0",
// as a server that prints the number without padding writes it.
Result<Bytes> DecodeHexNumber(std::string_view text);

// Lower-case hexadecimal, two digits a byte; empty input gives "".
std::string EncodeHex(std::span<const std::uint8_t> bytes);

}  // namespace kv::lib::srp

// Message ids from random UUIDs.
#include "utils/id.h"

#include "platform/random.h"

namespace kv::utils {

// Works as a bit queue: each byte adds eight bits and leaves in groups of five. For a first byte
// 0x08 (00001000), 8 >> 3 = 1 writes "b" and three zero bits wait for the next byte.
std::string EncodeId(const std::array<std::uint8_t, 16>& bytes) {
  std::string out;
  out.reserve(26);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    // Written bits stay in acc and shift out at the top; at most 4 waiting bits plus 8 new ones
    // matter, so unsigned wrap-around loses nothing.
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kIdAlphabet[(acc >> bits) & 31]);
    }
  }
  // 128 bits leave 3; the 26th character holds them followed by two zero bits.
  if (bits > 0) out.push_back(kIdAlphabet[(acc << (5 - bits)) & 31]);
  return out;
}

namespace {

std::array<std::uint8_t, 16> RandomUuid() {
  std::array<std::uint8_t, 16> u{};
  platform::RandomBytes(u);
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0f) | 0x40);  // version 4
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return u;
}

}  // namespace

std::string NewId() { return EncodeId(RandomUuid()); }

std::string NewUuid() {
  static constexpr char kHex[] = "0123456789abcdef";
  auto u = RandomUuid();
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < u.size(); ++i) {
    // Hyphens before these bytes fall at text positions 8, 13, 18 and 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[u[i] >> 4]);
    out.push_back(kHex[u[i] & 15]);
  }
  return out;
}

}  // namespace kv::utils

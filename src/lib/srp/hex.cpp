// Hexadecimal codecs of the SRP exchange.
#include "lib/srp/hex.h"

namespace kv::lib::srp {
namespace {

// Converts between hexadecimal text and bytes. One digit reader, giving -1 for a character that is
// not a digit, serves two policies: the lenient reader skips such characters, the strict ones
// share a loop that fails on them. The strict two differ only in whether an odd number of digits
// is allowed.
int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<Bytes> DecodeDigits(std::string_view text, bool odd_allowed) {
  if (text.size() % 2 != 0 && !odd_allowed) return Fail("odd length hex string");
  Bytes out;
  out.reserve((text.size() + 1) / 2);
  std::size_t i = 0;
  // The first digit of an odd text becomes a byte of its own and the rest pairs up from index 1:
  // "abc" gives 0x0a, then 0xbc.
  if (text.size() % 2 != 0) {
    int lo = Nibble(text[0]);
    if (lo < 0) return Fail("invalid hex character");
    out.push_back(static_cast<std::uint8_t>(lo));
    i = 1;
  }
  for (; i < text.size(); i += 2) {
    int hi = Nibble(text[i]);
    int lo = Nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return Fail("invalid hex character");
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace

Bytes BytesFromHexString(std::string_view text) {
  Bytes out;
  // Holds a high digit until its partner comes, across any skipped characters; -1 means none is
  // waiting.
  int pending = -1;
  for (char c : text) {
    int n = Nibble(c);
    if (n < 0) continue;
    if (pending < 0) {
      pending = n;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(pending << 4 | n));
    pending = -1;
  }
  return out;
}

Result<Bytes> DecodeHex(std::string_view text) { return DecodeDigits(text, false); }

Result<Bytes> DecodeHexNumber(std::string_view text) { return DecodeDigits(text, true); }

std::string EncodeHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

}  // namespace kv::lib::srp

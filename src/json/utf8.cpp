// The UTF-8 codec.
#include "json/utf8.h"

namespace kv::json::utf8 {

std::u32string DecodeAll(std::string_view s) {
  std::u32string out;
  // Enough for any input, as each code point uses up at least one byte.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto r = Decode(s, i);
    out.push_back(r ? r->cp : kReplacement);
    // Moving on by a single byte after a failure keeps good text behind it: C3 61 gives U+FFFD and
    // then 'a'.
    i += r ? r->len : 1;
  }
  return out;
}

bool Valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto r = Decode(s, i);
    if (!r) return false;
    i += r->len;
  }
  return true;
}

void Append(std::string& out, char32_t cp) {
  // Must come before the length is chosen, so that the replacement itself takes the three-byte
  // branch.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00E9 gives C3 (0xC0 | 3) and then A9 (0x80 | 0x29).
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace kv::json::utf8

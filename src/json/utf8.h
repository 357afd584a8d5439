// The one UTF-8 codec of the tree: decoding one code point, encoding one, checking a text. "Valid" is
// the strict form: no overlong forms, no surrogates (U+D800..U+DFFF), nothing beyond U+10FFFF, no
// truncated sequence.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv::json::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t cp;
  std::size_t len;  // 1 to 4 bytes
};

// The code point at s[i] (i < s.size()), or nullopt when the bytes there start no valid sequence.
// Inline: the JSON writer calls it for every byte above 0x7F.
inline std::optional<Rune> Decode(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) return Rune{c, 1};
  std::size_t len = 0;
  char32_t cp = 0, min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (len > s.size() - i) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Rune{cp, len};
}

// The length of the valid sequence at s[i] (1 to 4), or 0 when the bytes there start none.
inline std::size_t ValidLength(std::string_view s, std::size_t i) {
  auto r = Decode(s, i);
  return r ? r->len : 0;
}

// The text as code points; a byte that starts no valid sequence gives one U+FFFD.
std::u32string DecodeAll(std::string_view s);

// True when the whole text is valid UTF-8 (the empty text is).
bool Valid(std::string_view s);

// Appends cp in UTF-8; a surrogate or a value beyond U+10FFFF is written as U+FFFD.
void Append(std::string& out, char32_t cp);
inline std::string Encode(char32_t cp) {
  std::string out;
  Append(out, cp);
  return out;
}

}  // namespace kv::json::utf8

// Trimming and JSON string writing.
#include "lib/xml2json/sanitize.h"

#include <cstdint>
#include <optional>

namespace kv::lib::xml2json {
namespace {

struct Rune {
  char32_t cp;
  std::size_t len;
};

// The code point at s[i], or nullopt when the bytes there are not valid UTF-8 (overlong forms,
// surrogates and values beyond U+10FFFF included).
std::optional<Rune> DecodeAt(std::string_view s, std::size_t i) {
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
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Rune{cp, len};
}

bool IsSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Not graphic: controls, the common format characters and private use.
bool IsNotGraphic(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF ||
         (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
}

bool Trimmed(char32_t c) { return IsSpace(c) || IsNotGraphic(c); }

}  // namespace

std::string TrimText(std::string_view text) {
  std::size_t begin = 0, end = 0;  // [begin, end): the kept part
  bool kept = false;
  for (std::size_t i = 0; i < text.size();) {
    auto r = DecodeAt(text, i);
    std::size_t len = r ? r->len : 1;
    if (!r || !Trimmed(r->cp)) {
      if (!kept) begin = i;
      kept = true;
      end = i + len;
    }
    i += len;
  }
  if (!kept) return {};
  return std::string(text.substr(begin, end - begin));
}

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == '&' || c == '<' || c == '>') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    auto r = DecodeAt(text, i);
    if (!r) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (r->cp == 0x2028 || r->cp == 0x2029) {
      out += r->cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(i, r->len));
    }
    i += r->len;
  }
  out += '"';
}

}  // namespace kv::lib::xml2json

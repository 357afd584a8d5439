// The case maps come from the C library's "C.UTF-8" locale, which carries the Unicode simple mappings.
#include "utils/unicode.h"

#include <locale.h>
#include <wctype.h>

#include "json/utf8.h"

namespace kv::utils {
namespace {

// Created once, on first use, and kept for the life of the process. newlocale returns a null
// handle on failure, which callers must test.
locale_t Utf8Locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// Decodes, maps and appends one rune at a time. The result can differ in length from s: an invalid
// byte grows to the three bytes of U+FFFD.
template <class F>
std::string MapRunes(std::string_view s, F map) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(map(c)));
      ++i;
      continue;
    }
    std::size_t n = 0;
    char32_t r = DecodeRune(s, i, n);
    AppendRune(out, map(r));
    // n is at least 1 here because i is inside s, so the loop always advances.
    i += n;
  }
  return out;
}

// ASCII is mapped without the locale, so it still works when the locale cannot be loaded; other
// runes then stay unchanged.
char32_t Lower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  locale_t loc = Utf8Locale();
  return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc)) : r;
}

char32_t Upper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  locale_t loc = Utf8Locale();
  return loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(r), loc)) : r;
}

}  // namespace

char32_t DecodeRune(std::string_view s, std::size_t i, std::size_t& size) {
  size = 0;
  if (i >= s.size()) return 0;
  auto r = json::utf8::Decode(s, i);
  // A failed decode consumes one byte, so decoding resumes at the very next one: in "a\xffb" the
  // "b" survives.
  size = r ? r->len : 1;
  return r ? r->cp : json::utf8::kReplacement;
}

void AppendRune(std::string& out, char32_t r) { json::utf8::Append(out, r); }

std::string ToLower(std::string_view s) { return MapRunes(s, Lower); }
std::string ToUpper(std::string_view s) { return MapRunes(s, Upper); }

bool StartsWithSpace(std::string_view s) {
  std::size_t n = 0;
  char32_t r = DecodeRune(s, 0, n);
  // Size 0 tells an empty text from one that starts with a NUL character, as both decode to 0.
  if (n == 0) return false;
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace kv::utils

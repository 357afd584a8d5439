// Trimming of element text.
#include "lib/xml2json/sanitize.h"

#include "json/utf8.h"

namespace kv::lib::xml2json {
namespace {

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
    auto r = json::utf8::Decode(text, i);
    std::size_t len = r ? r->len : 1;
    // Bytes that do not decode count as kept and advance by one, so the loop moves on even through
    // invalid input.
    if (!r || !Trimmed(r->cp)) {
      // The start is fixed at the first kept character while the end moves on with each later one,
      // so inner blanks survive and trailing ones stay outside. For "  a b  " begin stays 2 and
      // end goes from 3 to 5, giving "a b".
      if (!kept) begin = i;
      kept = true;
      end = i + len;
    }
    i += len;
  }
  if (!kept) return {};
  return std::string(text.substr(begin, end - begin));
}

}  // namespace kv::lib::xml2json

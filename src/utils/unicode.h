// Unicode helpers for texts that nodes compare or rename: rune-wise case mapping and white-space tests on
// UTF-8 text, with the simple (one rune to one rune) mappings of the Unicode character database.
#pragma once

#include <string>
#include <string_view>

namespace kv::utils {

// Each rune mapped to its lower-case (upper-case) form; a byte that does not start a valid UTF-8 sequence
// becomes U+FFFD.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

// Whether the first rune of s is white space (tab, line feed, vertical tab, form feed, carriage return,
// blank, U+0085, U+00A0 and the separators of category Z). An empty text or invalid UTF-8 is not.
bool StartsWithSpace(std::string_view s);

// Decodes the rune at s[i] (json::utf8); returns it and sets `size` to its length in bytes. Invalid UTF-8
// gives U+FFFD with size 1; i at the end gives size 0. AppendRune writes a surrogate as U+FFFD.
char32_t DecodeRune(std::string_view s, std::size_t i, std::size_t& size);
void AppendRune(std::string& out, char32_t r);

}  // namespace kv::utils

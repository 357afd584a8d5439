// Text rules of the converter: how element text is trimmed, and how a text is written as a JSON string.
#pragma once

#include <string>
#include <string_view>

namespace kv::lib::xml2json {

// The text without leading and trailing characters that are white space or not graphic (controls, format
// characters, private-use characters); a text of only such characters gives "". Bytes that are not valid
// UTF-8 count as graphic and stay.
std::string TrimText(std::string_view text);

// Appends text as a JSON string: `"` and `\` escaped with a backslash; \n, \r, \t; other bytes below 0x20
// and `&`, `<`, `>` as \u00xx (lower-case hex); each byte that does not start valid UTF-8 as \ufffd;
// U+2028 and U+2029 as \u2028 and \u2029; everything else unchanged.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace kv::lib::xml2json

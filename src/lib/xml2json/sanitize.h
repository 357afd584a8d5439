// Text rules of the converter: how element text is trimmed (texts are written with json::AppendQuoted).
#pragma once

#include <string>
#include <string_view>

namespace kv::lib::xml2json {

// The text without leading and trailing characters that are white space or not graphic (controls, format
// characters, private-use characters); a text of only such characters gives "". Bytes that are not valid
// UTF-8 count as graphic and stay.
std::string TrimText(std::string_view text);

}  // namespace kv::lib::xml2json

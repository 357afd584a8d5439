// XML text to JSON text in one call: decode into a fresh tree, encode it into memory.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "lib/xml2json/plugin.h"
#include "platform/result.h"

namespace kv::lib::xml2json {

// The JSON text of xml, ending with a line end. Malformed XML is not an error: the result holds what was
// read before the first fault (see Decoder). An empty or all-blank input gives the empty JSON string.
// Nesting too deep and text before the root element fail with the decoder's stop reason.
Result<std::string> Convert(std::string_view xml, std::span<Plugin* const> plugins = {});

}  // namespace kv::lib::xml2json

// Indenting compact JSON text the way Go's encoding/json indents: one member or element a line, ": " after
// keys, empty objects and arrays kept as {} and [].
#pragma once

#include <string>
#include <string_view>

namespace kv::json {

// `compact` must be valid JSON without white space between tokens (what Write produces).
std::string Indent(std::string_view compact, std::string_view indent = "  ");

}  // namespace kv::json

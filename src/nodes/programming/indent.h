// Multi-line JSON for console output: the compact text of the JSON writer re-laid out with one member or
// element per line, each nesting level indented by a number of blanks.
#pragma once

#include <string>
#include <string_view>

namespace kv::nodes::programming {

// `compact` must be JSON text without insignificant blanks (as json::Write produces). Empty objects and
// arrays stay "{}" and "[]"; a member's key is followed by ": ". No line end at the end.
std::string IndentJson(std::string_view compact, int width);

}  // namespace kv::nodes::programming

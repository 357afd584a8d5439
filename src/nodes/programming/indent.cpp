// Re-laying out compact JSON text, strings copied as they are.
#include "nodes/programming/indent.h"

namespace kv::nodes::programming {

// Works in one pass over the characters without checking the JSON: the depth counts the open
// brackets, and two flags tell string text from structure. Line breaks follow commas and precede
// the closing bracket of a non-empty container.
std::string IndentJson(std::string_view compact, int width) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool open = false;  // just after '{' or '[': the line break waits for the first member
  bool in_string = false, escaped = false;
  auto line = [&](int d) {
    out += '\n';
    out.append(static_cast<std::size_t>(d * width), ' ');
  };
  for (char c : compact) {
    if (in_string) {
      out += c;
      // The character after a backslash is copied unexamined, so in "\\" the second backslash does
      // not escape the closing quote.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '}' || c == ']') {
      // Lowered before the break, so at width 4 elements at depth 2 stand at 8 blanks and their
      // bracket at 4.
      --depth;
      if (!open) line(depth);
      open = false;
      out += c;
      continue;
    }
    if (open) {
      line(depth);
      open = false;
    }
    switch (c) {
      case '{':
      case '[':
        out += c;
        ++depth;
        open = true;
        break;
      case ',':
        out += c;
        line(depth);
        break;
      case ':':
        out += ": ";
        break;
      case '"':
        out += c;
        in_string = true;
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace kv::nodes::programming

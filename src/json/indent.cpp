/*
 * Lays out compact JSON in one pass over its characters, without parsing: brackets move a depth
 * counter that sets each new line's indent, and strings are copied whole so that punctuation
 * inside them is not taken for structure.
 */
#include "json/indent.h"

namespace kv::json {

std::string Indent(std::string_view in, std::string_view indent) {
  std::string out;
  out.reserve(in.size() * 2);
  int depth = 0;
  auto newline = [&] {
    out.push_back('\n');
    for (int i = 0; i < depth; ++i) out += indent;
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '"') {
      // Copy the string with its escapes.
      std::size_t j = i + 1;
      while (j < in.size() && in[j] != '"') j += in[j] == '\\' ? 2 : 1;
      out.append(in.substr(i, j + 1 - i));
      i = j;
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        out.push_back(c);
        // An empty pair is written at once and its closer consumed, so depth stays unchanged.
        if (i + 1 < in.size() && (in[i + 1] == '}' || in[i + 1] == ']')) {
          out.push_back(in[++i]);
          break;
        }
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        // Lowered before the line break, so the closer lines up with its opener's line.
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace kv::json

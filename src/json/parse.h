// The one reader of JSON text that comes from outside the process (bus bodies, WebSocket frames, HTTP bodies
// and answers, files). Nesting is bounded before anything is built, so nothing that later walks or copies
// the value recursively can run out of stack.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/result.h"

namespace kv::json {

// Arrays and objects nested deeper than this are refused ("json: exceeded max depth"), as Go's decoder
// refuses them. What is read is later copied, compared and written by code that recurses once per level
// (nlohmann's own); at this depth that takes a few MiB of a thread's 8 MiB stack in optimised builds.
inline constexpr int kMaxDepth = 10000;

// Whether the containers of `text` nest at most kMaxDepth deep. Brackets inside strings do not count; text
// that is no JSON passes when its brackets stay within the bound (the parser refuses it). With
// `first_value_only`, only the first value is looked at (the text after it is left to the caller). Readers
// of documents with a tighter bound of their own pass it as `max_depth`.
bool WithinDepth(std::string_view text, bool first_value_only = false, int max_depth = kMaxDepth);

struct ParseOptions {
  bool numbers_as_floats = false;  // every number as a 64-bit float, as node messages are read
};

// Parses the whole text (surrounding blanks allowed, nothing else after the value). Fails with
// "json: exceeded max depth" or "json: " and the parser's message.
kv::Result<nlohmann::json> Parse(std::string_view text, ParseOptions options = {});
// The same, members kept in document order; containers nested deeper than `max_depth` are refused as above.
kv::Result<nlohmann::ordered_json> ParseOrdered(std::string_view text, int max_depth = kMaxDepth);
// Whether Parse would succeed, without building the value.
bool Accept(std::string_view text);

}  // namespace kv::json

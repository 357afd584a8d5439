// Reading flow documents: JSON text into a value whose objects keep their members in document order, with a
// bound on nesting so a hostile file cannot exhaust the stack.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/result.h"

namespace kv::flow {

inline constexpr int kMaxDocumentDepth = 512;

// The JSON value of text (the whole text: trailing content fails). Failures carry the decoder's text,
// "json: exceeded max depth" beyond kMaxDocumentDepth levels.
Result<nlohmann::ordered_json> ParseDocument(std::string_view text);

}  // namespace kv::flow

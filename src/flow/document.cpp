// Bounded JSON parsing of flow documents.
#include "flow/document.h"

#include "json/parse.h"

namespace kv::flow {

Result<nlohmann::ordered_json> ParseDocument(std::string_view text) {
  return json::ParseOrdered(text, kMaxDocumentDepth);
}

}  // namespace kv::flow

// Bounded JSON parsing of flow documents.
#include "flow/document.h"

#include <string>

namespace kv::flow {

Result<nlohmann::ordered_json> ParseDocument(std::string_view text) {
  struct TooDeep {};
  auto limit = [](int depth, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json&) {
    if (depth > kMaxDocumentDepth) throw TooDeep{};
    return true;
  };
  try {
    return nlohmann::ordered_json::parse(text, limit);
  } catch (const TooDeep&) {
    return Fail("json: exceeded max depth");
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string("json: ") + e.what());
  }
}

}  // namespace kv::flow

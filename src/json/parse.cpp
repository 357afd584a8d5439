// Depth-bounded parsing: a scan of the brackets first (skipped for texts too short to nest too deep), then
// nlohmann's parser, which itself does not recurse.
#include "json/parse.h"

#include <string>

namespace kv::json {
namespace {

constexpr const char* kTooDeep = "json: exceeded max depth";

// Every number as a 64-bit float.
bool AsFloats(int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
  if (event == nlohmann::json::parse_event_t::value && parsed.is_number() && !parsed.is_number_float())
    parsed = parsed.get<double>();
  return true;
}

}  // namespace

bool WithinDepth(std::string_view text, bool first_value_only, int max_depth) {
  // A text of n bytes cannot nest deeper than n.
  if (text.size() <= static_cast<std::size_t>(max_depth)) return true;
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        if (--depth <= 0) {
          if (first_value_only) return true;
          depth = 0;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

kv::Result<nlohmann::json> Parse(std::string_view text, ParseOptions options) {
  if (!WithinDepth(text)) return kv::Fail(kTooDeep);
  try {
    if (options.numbers_as_floats) return nlohmann::json::parse(text, AsFloats);
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return kv::Fail(std::string("json: ") + e.what());
  }
}

kv::Result<nlohmann::ordered_json> ParseOrdered(std::string_view text, int max_depth) {
  if (!WithinDepth(text, false, max_depth)) return kv::Fail(kTooDeep);
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return kv::Fail(std::string("json: ") + e.what());
  }
}

bool Accept(std::string_view text) { return WithinDepth(text) && nlohmann::json::accept(text); }

}  // namespace kv::json

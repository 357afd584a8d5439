// The small JSON helpers of the Google Cloud AI nodes.
#include <charconv>

#include "nodes/cognitive/google_node.h"

namespace kv::nodes::cognitive {

// Reads optional JSON members and decimal texts without failing. A found member is returned by
// reference into the given value, which must outlive it; a miss returns one shared static null.
const nlohmann::json& Member(const nlohmann::json& v, std::string_view key) {
  static const nlohmann::json null;
  if (!v.is_object()) return null;
  auto it = v.find(key);
  return it == v.end() ? null : *it;
}

int DecimalOrZero(const std::string& s) {
  int v = 0;
  const char* begin = s.data();
  if (s.size() > 1 && s[0] == '+') ++begin;
  auto [end, ec] = std::from_chars(begin, s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

}  // namespace kv::nodes::cognitive

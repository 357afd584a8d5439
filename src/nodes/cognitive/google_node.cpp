// The key lookup and small helpers of the Google nodes.
#include "nodes/cognitive/google_node.h"

#include <charconv>

namespace kv::nodes::cognitive {

// Looks up the text of a stored key document, and holds two helpers that turn absent or unreadable
// JSON values into defaults. The lookup stops at the first missing step: no selection, no record,
// or a record of another kind.
Result<std::string> GetCredentialsJSON(const std::optional<runtime::Credentials>& ref) {
  if (!ref || Unselected(ref->VaultId) || Unselected(ref->ItemId)) return Fail("no key selected");
  auto rec = runtime::GetCredentials(ref->VaultId, ref->ItemId);
  if (!rec) return Fail("no key");
  const auto* doc = std::get_if<runtime::DocumentItem>(&*rec);
  if (!doc) return Fail("not a document");
  return doc->Content;
}

const nlohmann::json& Member(const nlohmann::json& v, std::string_view key) {
  static const nlohmann::json null;
  if (!v.is_object()) return null;
  auto it = v.find(key);
  return it == v.end() ? null : *it;
}

// The whole text must parse: "12" gives 12, while "12a" or a number too large for int gives 0.
// from_chars takes no leading "+", so it is skipped first.
int DecimalOrZero(const std::string& s) {
  int v = 0;
  const char* begin = s.data();
  if (s.size() > 1 && s[0] == '+') ++begin;
  auto [end, ec] = std::from_chars(begin, s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

}  // namespace kv::nodes::cognitive

// The parts of the record decoder that do not depend on the record type.
#include "json/decode.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "json/parse.h"
#include "json/writer.h"

namespace kv::json::detail {
namespace {

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Keeps a slot only at the smallest depth of its name, and there only if it is alone or the single
// named one. Two unnamed fields Name at depth 1 give at_min 2 and named_at_min 0, so both drop
// out. Input order is preserved, which FindSlot's first-match rule relies on.
std::vector<Slot> Dominant(std::vector<Slot> all) {
  std::vector<Slot> out;
  out.reserve(all.size());
  for (const Slot& s : all) {
    int min_depth = s.depth;
    int at_min = 0, named_at_min = 0;
    for (const Slot& o : all) {
      if (o.name != s.name) continue;
      min_depth = std::min(min_depth, o.depth);
    }
    if (s.depth != min_depth) continue;
    for (const Slot& o : all) {
      if (o.name != s.name || o.depth != min_depth) continue;
      ++at_min;
      if (o.named) ++named_at_min;
    }
    if (at_min == 1 || (named_at_min == 1 && s.named)) out.push_back(s);
  }
  return out;
}

const Slot* FindSlot(const std::vector<Slot>& slots, std::string_view key) {
  for (const Slot& s : slots) {
    if (s.name == key) return &s;
  }
  // A separate second pass lets a later exact match win over an earlier inexact one: with slots ID
  // and id, the key id finds the second.
  for (const Slot& s : slots) {
    if (EqualFoldAscii(s.name, key)) return &s;
  }
  return nullptr;
}

template <class J>
std::string KindText(const J& v) {
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_object()) return "object";
  if (v.is_array()) return "array";
  if (v.is_null()) return "null";
  // Tested before is_number_integer(), which is also true for unsigned values; reading those as
  // int64 would misprint numbers above its maximum.
  if (v.is_number_unsigned()) return "number " + std::to_string(v.template get<std::uint64_t>());
  if (v.is_number_integer()) return "number " + std::to_string(v.template get<std::int64_t>());
  if (v.is_number_float()) return "number " + FormatFloat(v.template get<double>());
  return "value";
}

// The template's body is visible only here, so both JSON types used by the header's decoder are
// instantiated explicitly.
template std::string KindText(const nlohmann::json&);
template std::string KindText(const nlohmann::ordered_json&);

double ShortestAsDouble(float f) {
  if (!std::isfinite(f)) return static_cast<double>(f);
  char buf[48];
  // Without a precision, to_chars writes the fewest digits that identify the float; reading them
  // back as a double turns 0.3f into 0.3.
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

kv::Result<nlohmann::ordered_json> ParseInDocumentOrder(std::string_view text) { return ParseOrdered(text); }

}  // namespace kv::json::detail

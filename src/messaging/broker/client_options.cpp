// Decoding of the CONNECT options.
#include "messaging/broker/client_options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>

namespace kv::messaging::broker {
namespace {

// Turns the JSON of a client's CONNECT line into ClientOptions, and checks the form of a client's
// INFO. ApplyConnect looks each key up in kFields, ignoring case, checks the value against the
// row's kind and collects the changes in a copy, which replaces the caller's options only when the
// whole object has passed. Many rows exist for their type check alone and store nothing.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

enum class Kind { kBool, kString, kInt };
struct Field {
  std::string_view name;
  Kind kind;
  // Where a boolean is stored; null means its type is checked and the value dropped.
  bool ClientOptions::*flag = nullptr;
};

constexpr std::array kFields = {
    Field{"verbose", Kind::kBool, &ClientOptions::verbose},
    Field{"pedantic", Kind::kBool, &ClientOptions::pedantic},
    Field{"echo", Kind::kBool, &ClientOptions::echo},
    Field{"headers", Kind::kBool, &ClientOptions::headers},
    Field{"no_responders", Kind::kBool, &ClientOptions::no_responders},
    Field{"tls_required", Kind::kBool},
    Field{"new_account", Kind::kBool},
    Field{"protocol", Kind::kInt},
    Field{"jwt", Kind::kString},
    Field{"nkey", Kind::kString},
    Field{"sig", Kind::kString},
    Field{"auth_token", Kind::kString},
    Field{"user", Kind::kString},
    Field{"pass", Kind::kString},
    Field{"name", Kind::kString},
    Field{"lang", Kind::kString},
    Field{"version", Kind::kString},
    Field{"account", Kind::kString},
};

}  // namespace

Result<void> ApplyConnect(std::string_view json, ClientOptions& opts) {
  // The ordered type keeps the keys as sent, so for {"verbose":true,"Verbose":false} the later
  // false wins. Sorted keys would put the capital first and end with true.
  auto doc = nlohmann::ordered_json::parse(json, nullptr, false);
  if (doc.is_discarded()) return Fail("CONNECT is not JSON");
  if (doc.is_null()) return {};
  if (!doc.is_object()) return Fail("CONNECT is not a JSON object");
  ClientOptions next = opts;
  for (const auto& [key, value] : doc.items()) {
    auto field =
        std::find_if(kFields.begin(), kFields.end(), [&](const Field& f) { return EqualFold(f.name, key); });
    // Null is skipped before the type check, so it is accepted for a field of any kind.
    if (field == kFields.end() || value.is_null()) continue;
    switch (field->kind) {
      case Kind::kBool:
        if (!value.is_boolean()) return Fail("CONNECT field " + key + " is not a boolean");
        if (field->flag) next.*(field->flag) = value.get<bool>();
        break;
      case Kind::kString:
        if (!value.is_string()) return Fail("CONNECT field " + key + " is not a string");
        break;
      case Kind::kInt:
        if (!value.is_number_integer()) return Fail("CONNECT field " + key + " is not an integer");
        // Each kInt row writes `protocol`, the only such field in the table; another integer field
        // would need a target of its own. 1.5 is refused above, while the range of an integer is
        // not judged here.
        next.protocol = value.get<long long>();
        break;
    }
  }
  opts = next;
  return {};
}

bool IsAcceptableInfo(std::string_view json) {
  auto doc = nlohmann::json::parse(json, nullptr, false);
  return !doc.is_discarded() && (doc.is_object() || doc.is_null());
}

}  // namespace kv::messaging::broker

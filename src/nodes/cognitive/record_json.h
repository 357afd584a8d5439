// Turns a Google REST answer (camelCase keys, enumerations as names, Struct values as plain JSON) into the
// record form the nodes write into messages: snake-case field names, fields with their default value left
// out, enumerations as numbers, Struct values as {"fields": {name: {"Kind": {"StringValue": ...}}}} and a
// field of a group of alternatives as {"<Group>": {"<Member>": ...}} (the chat message of an intent:
// {"Message": {"Text": {"text": [...]}}}).
#pragma once

#include <nlohmann/json.hpp>

namespace kv::nodes::cognitive {

// Converts one answer message. An enumeration name that is not in the known tables stays a text; nested
// messages present in the answer are kept even when empty (as an empty object).
nlohmann::json ToRecordJson(const nlohmann::json& answer);

// A plain JSON value as a Struct's Value record ({"Kind": {...}}); a JSON object as a Struct record.
nlohmann::json ValueRecord(const nlohmann::json& v);
nlohmann::json StructRecord(const nlohmann::json& object);

}  // namespace kv::nodes::cognitive

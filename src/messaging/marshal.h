// Turning a value into message data: bytes pass as they are, anything else is written as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/result.h"

namespace kv::messaging {

// Message bytes, returned as they are (moved, never copied or checked).
inline Result<std::string> Marshal(std::string bytes) { return bytes; }
// A value as Go-compatible JSON text (a text value becomes a quoted JSON string); fails for values JSON
// cannot hold (NaN, infinities).
Result<std::string> Marshal(const nlohmann::json& value);
// A record with fixed member order.
Result<std::string> Marshal(const nlohmann::ordered_json& value);

}  // namespace kv::messaging

// The options a client sends in its CONNECT line.
#pragma once

#include <string_view>

#include "platform/result.h"

namespace kv::messaging::broker {

// Before CONNECT a client is verbose and pedantic; a CONNECT changes only the fields it names.
struct ClientOptions {
  bool verbose = true;
  bool pedantic = true;
  bool echo = true;
  bool headers = false;
  bool no_responders = false;
  long long protocol = 0;
};

// Applies a CONNECT's JSON to `opts`. Keys match case-insensitively, unknown keys are ignored and null
// leaves a field as it was; a value of the wrong type (or anything but an object or null) fails, and
// `opts` is then unchanged.
Result<void> ApplyConnect(std::string_view json, ClientOptions& opts);

// Whether an INFO from a client is acceptable: a JSON object or null.
bool IsAcceptableInfo(std::string_view json);

}  // namespace kv::messaging::broker

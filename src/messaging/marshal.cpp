// JSON message data.
#include "messaging/marshal.h"

#include "json/writer.h"

namespace kv::messaging {

Result<std::string> Marshal(const nlohmann::json& value) { return json::Write(value); }

// ordered_json keeps insertion order where plain json sorts its keys, so the argument's type
// decides member order.
Result<std::string> Marshal(const nlohmann::ordered_json& value) { return json::WriteOrdered(value); }

}  // namespace kv::messaging

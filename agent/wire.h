// The WebSocket messages between the cloud and the agent: a request {"id", "cmd", "message"} in, a response
// {"id", "code", "error", "message"} out, and the JSON form of the service records.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "platform/result.h"

namespace kv::agent {

struct Request {
  std::uint64_t ID = 0;
  std::string Cmd;
  nlohmann::json Message;  // the service's request record, passed on unread
};
KV_JSON_RECORD(Request, KV_NAMED(ID, "id"), KV_NAMED(Cmd, "cmd"), KV_NAMED(Message, "message"))

struct Response {
  std::uint64_t ID = 0;
  std::int32_t Code = 0;           // 0 success, -1 failure
  std::string Error;               // empty, or the error word
  nlohmann::ordered_json Message;  // the service's answer record, or null
};

// One request. Keys match exactly, else ignoring case; other keys are ignored; an absent "id" is 0. Fails
// for text that is not JSON, a value that is not an object (null reads as an empty request), an "id"
// that is not an unsigned 64-bit integer literal (negative, fractional, too large, a text) and a "cmd"
// that is not a text.
Result<Request> DecodeRequest(std::string_view text);

// The response as one JSON text with its four keys in order; texts in Go's escaping, invalid UTF-8 as
// U+FFFD.
std::string EncodeResponse(const Response& response);

// A service record as JSON: its text fields in declaration order under their names, empty ones left
// out (an object without keys when all are empty).
nlohmann::ordered_json RecordJson(const google::protobuf::Message& record);

}  // namespace kv::agent

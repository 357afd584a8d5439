// The records of the cloud's command protocol and their frames: one JSON text and a line feed each.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "platform/result.h"

namespace kv::websocket {

// One command from the cloud.
struct Request {
  std::uint64_t ID = 0;
  std::string Cmd;
  nlohmann::json Message;  // "run": the flow service's object; "disconnect": a text
};
KV_JSON_RECORD(Request, KV_NAMED(ID, "id"), KV_NAMED(Cmd, "cmd"), KV_NAMED(Message, "message"))

// The answer to one command; Message is always null on the wire.
struct Response {
  std::uint64_t ID = 0;
  std::int32_t Code = 0;
  std::string Error;
};

// Reads the first JSON value of a frame (text or binary); whatever follows it is ignored, and so are keys
// Request does not know (matched exactly, else ignoring case). A frame that does not start with a JSON value,
// or whose value is not an object of Request's shape ("id" a text, say), fails. A null value gives an empty
// Request.
Result<Request> DecodeRequest(std::string_view frame);

// {"id":..,"code":..,"error":..,"message":null} and a line feed, texts escaped as the Go-compatible writer
// does ("<" as \u003c).
std::string EncodeResponse(const Response& r);

// {"message":"<standard padded base64 of event>"} and a line feed.
std::string EncodePush(std::string_view event);

}  // namespace kv::websocket

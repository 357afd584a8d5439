// Frames of the cloud's command protocol.
#include "websocket/messages.h"

#include <exception>
#include <sstream>

#include "json/parse.h"
#include "json/writer.h"
#include "lib/codec/codec.h"

namespace kv::websocket {

Result<Request> DecodeRequest(std::string_view frame) {
  // Nothing is built from a frame that nests too deep: copies and comparisons of the value recurse.
  if (!json::WithinDepth(frame, true)) return kv::Fail("json: exceeded max depth");
  nlohmann::json doc;
  try {
    std::istringstream in{std::string(frame)};
    in >> doc;  // the first value only; the rest of the frame stays unread
  } catch (const std::exception& e) {
    return kv::Fail(e.what());
  }
  Request req;
  if (doc.is_null()) return req;
  if (auto r = json::Decode(doc, req); !r) return std::unexpected(r.error());
  return req;
}

std::string EncodeResponse(const Response& r) {
  nlohmann::ordered_json j;
  j["id"] = r.ID;
  j["code"] = r.Code;
  j["error"] = r.Error;
  j["message"] = nullptr;
  // Only finite numbers and texts: writing cannot fail.
  std::string out = json::WriteOrdered(j).value_or(std::string());
  out += '\n';
  return out;
}

std::string EncodePush(std::string_view event) {
  std::string out = "{\"message\":";
  json::AppendQuoted(out, lib::codec::Base64Encode(event));
  out += "}\n";
  return out;
}

}  // namespace kv::websocket

// Request and response bodies of the JSON HTTP client: what a call sends, how JSON is encoded for the wire,
// and how the first JSON value of an answer is read.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "json/decode.h"
#include "platform/result.h"

namespace kv::lib::http {

// A request body: nothing, a JSON value (sent with its length and "application/json"; a record's fields keep
// their declared order), or a stream of bytes sent unchanged with "plain/text" and no declared length
// (chunked).
class Body {
 public:
  struct Stream {
    std::string bytes;
  };

  Body() = default;
  Body(nlohmann::json value) : v_(std::move(value)) {}          // NOLINT: implicit on purpose
  Body(nlohmann::ordered_json value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
  Body(Stream stream) : v_(std::move(stream)) {}                // NOLINT: implicit on purpose

  // A record declared with KV_JSON_RECORD, encoded as kv::json::ToJson writes it.
  template <class T>
  static Body Record(const T& rec) {
    return Body(kv::json::ToJson(rec));
  }

  bool empty() const { return std::holds_alternative<std::monostate>(v_); }
  const nlohmann::json* json() const { return std::get_if<nlohmann::json>(&v_); }
  const nlohmann::ordered_json* ordered() const { return std::get_if<nlohmann::ordered_json>(&v_); }
  const Stream* stream() const { return std::get_if<Stream>(&v_); }

 private:
  std::variant<std::monostate, nlohmann::json, nlohmann::ordered_json, Stream> v_;
};

// The JSON text of a body as Go writes it (kv::json::Write): "<", ">" and "&" as \u003c, \u003e and \u0026,
// invalid UTF-8 as U+FFFD. Fails for values JSON cannot hold (NaN, infinities) and for a body that is not
// JSON.
Result<std::string> EncodeJson(const Body& body);

// A JSON text as a message embeds it unchanged: checked for syntax only (numbers of any size or exponent
// pass as written), white space outside strings removed, "<", ">", "&", U+2028 and U+2029 in strings written
// as \u escapes, invalid UTF-8 as U+FFFD. Text that is not one JSON value fails with Go's scanner text:
// "unexpected end of JSON input", "invalid character '<' looking for beginning of value", ...
Result<std::string> CompactJson(std::string_view text);

// The first JSON value of text; what follows it is not read. Text that is empty or only white space fails
// with "EOF", text that ends inside the value with "unexpected EOF".
Result<nlohmann::json> ReadFirstJsonValue(std::string_view text);

}  // namespace kv::lib::http

// The error values of the JSON HTTP client: HttpError (no answer, or an answer other than 200, with the
// cloud's error body) and CallError, which is either that or the decoder's failure on an unreadable 200
// answer.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <variant>

#include "platform/result.h"

namespace kv::lib::http {

struct HttpError {
  int Status = 503;         // the answer's status; 503 when no answer was obtained
  std::string Type;         // "error_type"
  std::int64_t Code = 0;    // "error_code"
  std::string Description;  // "error_description"

  // "<Status>: [<Code>] <Description>"; "503: [0] " for a request that got no answer.
  std::string Error() const;
};

// Fills Type, Code and Description from an error body. Keys match as the record decoder matches them (exact,
// else case-insensitive); a body that is not a JSON object, or a field of another JSON type, leaves the field
// as it was.
void DecodeErrorBody(const std::string& body, HttpError& out);

class CallError {
 public:
  CallError(HttpError e) : v_(std::move(e)) {}  // NOLINT: implicit on purpose
  static CallError Decoding(std::string text) { return CallError(Failure{std::move(text)}); }

  // The HttpError, or null when the call failed in decoding a 200 answer.
  const HttpError* Http() const { return std::get_if<HttpError>(&v_); }
  std::string Text() const;
  Failure ToFailure() const { return Failure{Text()}; }

 private:
  explicit CallError(Failure f) : v_(std::move(f)) {}
  std::variant<HttpError, Failure> v_;
};

using CallResult = std::expected<void, CallError>;

}  // namespace kv::lib::http

// The JSON HTTP client the robot calls the cloud's REST API with: one request per call, JSON in and JSON out,
// a bearer token or basic credentials, and one error value for every failure. Built on libcurl: TLS verified
// against the system's trust roots (or SSL_CERT_FILE / SSL_CERT_DIR when set), the proxy taken from the
// environment, redirects followed.
//
// A client is used by one task at a time; make a new one per operation.
#pragma once

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "json/decode.h"
#include "lib/http/body.h"
#include "lib/http/exchange.h"
#include "lib/http/http_error.h"

namespace kv::lib::http {

struct BasicCredentials {
  std::string Username;
  std::string Password;
};

class HttpClient {
 public:
  HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // When not empty, every request carries "Authorization: Bearer <token>".
  std::string BearerToken;
  // When either is not empty, every request carries basic authorization instead of the bearer token.
  BasicCredentials BasicAuth;
  // Bound on setting up a connection (TCP and TLS); a transfer itself has no time-out.
  std::chrono::milliseconds ConnectTimeout{30000};
  // Polled while a request runs (a flow stop); true ends it as a request without an answer (HttpError 503).
  std::function<bool()> Cancelled;

  void SetBearerToken(std::string token) { BearerToken = std::move(token); }
  void SetBasicAuth(std::string username, std::string password) {
    BasicAuth = {std::move(username), std::move(password)};
  }

  // One request. in: the body (Body{} for none). out: filled from the answer's first JSON value when the
  // status is 200; null to succeed on 200 without reading the body.
  //   - no answer (a URL that does not parse, a credential with a line break, the transport, more than 10
  //     redirects): HttpError 503 with empty fields;
  //   - a status other than 200 (201 and 204 too): HttpError with that status and the error body's fields;
  //   - 200 whose body is not JSON: the decoder's failure ("EOF" for an empty body).
  // Redirects (301, 302, 303 turn into a GET without body; 307, 308 keep method and body) carry the
  // credentials only while they stay on the first URL's scheme, host and port.
  CallResult Do(const std::string& url, const std::string& method, const Body& in, nlohmann::json* out);

  CallResult Get(const std::string& url, nlohmann::json* out) { return Do(url, "GET", Body{}, out); }
  CallResult Post(const std::string& url, const Body& in, nlohmann::json* out) {
    return Do(url, "POST", in, out);
  }
  CallResult Put(const std::string& url, const Body& in, nlohmann::json* out) {
    return Do(url, "PUT", in, out);
  }
  CallResult Patch(const std::string& url, const Body& in, nlohmann::json* out) {
    return Do(url, "PATCH", in, out);
  }
  // Sends no body and reads no answer.
  CallResult Delete(const std::string& url) { return Do(url, "DELETE", Body{}, nullptr); }

  // The same calls filling a record declared with KV_JSON_RECORD (kv::json::Decode rules: keys matched
  // exactly, else ignoring case; unknown keys ignored). A 200 answer that does not fit the record returns the
  // decoder's failure; the record may then hold the fields decoded before it.
  template <class T>
  requires(!std::same_as<T, nlohmann::json>) CallResult
      Do(const std::string& url, const std::string& method, const Body& in, T* out) {
    if (!out) return Do(url, method, in, static_cast<nlohmann::json*>(nullptr));
    nlohmann::json doc;
    if (auto r = Do(url, method, in, &doc); !r) return r;
    if (auto d = kv::json::Decode(doc, *out); !d) return std::unexpected(CallError::Decoding(d.error().text));
    return {};
  }
  template <class T>
  CallResult Get(const std::string& url, T* out) {
    return Do(url, "GET", Body{}, out);
  }
  template <class T>
  CallResult Post(const std::string& url, const Body& in, T* out) {
    return Do(url, "POST", in, out);
  }
  template <class T>
  CallResult Put(const std::string& url, const Body& in, T* out) {
    return Do(url, "PUT", in, out);
  }
  template <class T>
  CallResult Patch(const std::string& url, const Body& in, T* out) {
    return Do(url, "PATCH", in, out);
  }

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// A client with a new connection handle and no credentials.
HttpClient NewHttpClient();

enum class ProbeOutcome {
  kAnswered,          // any answer, whatever its status
  kTlsInternalError,  // the server answered the TLS handshake with the alert "internal error"
  kFailed,            // anything else: refused, unresolvable, a certificate that does not verify, ...
};

// One GET of url with the client's transport settings and no credentials; the body is not used. Tells a
// server that speaks no TLS on this port (and says so with the alert) from one that answers.
ProbeOutcome Probe(const std::string& url,
                   std::chrono::milliseconds connect_timeout = std::chrono::seconds(30));

}  // namespace kv::lib::http

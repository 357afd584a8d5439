// The "http-request" node type: one outgoing HTTP request per message (GET, POST, PUT, PATCH, DELETE); the
// response's body, headers and cookies are written back into the message.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"
#include "session/credentials.h"

namespace kv::nodes::net {

// A fixed header or cookie of a node.
struct NameValue {
  std::string Name;
  std::string Value;
};
KV_JSON_RECORD(NameValue, KV_FIELD(Name), KV_FIELD(Value))

struct HttpRequestConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InBody;  // kept in the record; the body always comes from the message's "body"
  std::optional<runtime::Var> InHeaders;
  std::vector<NameValue> InCustomHeaders;
  std::optional<runtime::Var> InCookies;
  std::vector<NameValue> InCustomCookies;
  std::optional<runtime::Var> OutBody, OutHeaders, OutCookies, OptUrl;
  std::string OptMethod;          // "get", "post", "put", "patch", "delete"
  std::string OptAuthentication;  // "basic-authentication"; "" or "_" is no choice; anything else: none
  std::optional<session::Credentials> OptCredentials;
  bool OptInsecure = false;
};
KV_JSON_RECORD(HttpRequestConfig, KV_EMBED(Common), KV_FIELD(InBody), KV_FIELD(InHeaders),
               KV_FIELD(InCustomHeaders), KV_FIELD(InCookies), KV_FIELD(InCustomCookies), KV_FIELD(OutBody),
               KV_FIELD(OutHeaders), KV_FIELD(OutCookies), KV_FIELD(OptUrl), KV_FIELD(OptMethod),
               KV_FIELD(OptAuthentication), KV_FIELD(OptCredentials), KV_FIELD(OptInsecure))

// What a request sends besides the method and the URL.
struct RequestOptions {
  std::vector<NameValue> headers;  // set in order; a later one replaces an earlier of the same name
  std::vector<NameValue> cookies;  // all sent, in order, in one Cookie header
  std::optional<std::string> body;
  bool insecure = false;  // no certificate check and no proxy from the environment
  std::optional<std::pair<std::string, std::string>> basic_auth;  // replaces any Authorization header
  bool require_2xx = false;  // another status fails with "<code> <reason>"
  long timeout_seconds = 0;  // a bound on the whole request; 0: none beyond the stall limit
};

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> headers;  // canonical names, all values
  std::vector<NameValue> cookies;                                         // from Set-Cookie
  std::string body;
};

// Sends one request. Fails with "<METHOD> <url>: " and the exchange's text (the transport's, a URL that
// cannot be used, a scheme other than http or https, first or after a redirect), or (require_2xx) with
// "<code> <reason>". A server that sends nothing for five minutes ends the request, as does a flow stop
// while it runs.
kv::Result<HttpResponse> SendRequest(const std::string& method, const std::string& url,
                                     const RequestOptions& opts);

// "content-TYPE" -> "Content-Type".
std::string CanonicalHeaderName(std::string_view name);
// A header or cookie value taken from a message: a text as it is, any other value as its JSON text (a
// whole number as an integer: 7, not 7.0).
std::string HeaderValueText(const nlohmann::json& v);

class HttpRequestNode : public runtime::Worker<HttpRequestNode, HttpRequestConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    auto codes = runtime::NodeCodes::Of("Core.Net.HttpRequest");
    codes.pipeline.parse_code = "Core.Net.HttpRequest.OnMessage";
    codes.pipeline.encode_code = "Core.Net.HttpRequest.Err";
    return codes;
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::net

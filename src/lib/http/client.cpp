// HttpClient on the plain exchange: it adds the JSON bodies, the credentials and the reading of the answer.
#include "lib/http/client.h"

#include <openssl/crypto.h>

#include "lib/codec/codec.h"

namespace kv::lib::http {
namespace {

// The tenth redirect is still followed and an eleventh fails the request.
constexpr int kMaxRedirects = 10;
// 64 << 20 is 67,108,864 bytes, or 64 MiB.
constexpr std::size_t kMaxBody = 64u << 20;

// The explicit length 3 keeps the NUL in the set; without it the view would end before that byte.
// A line break in a credential would begin a new header line.
bool HasLineBreak(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// OPENSSL_cleanse is not optimised away as a plain memset may be. It has to run before clear(),
// after which size() is 0.
void Wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

ExchangeRequest BaseRequest(const std::string& url, std::chrono::milliseconds connect_timeout) {
  ExchangeRequest req;
  req.url = url;
  req.user_agent = "kelvardine-vantrel";
  req.max_redirects = kMaxRedirects;
  req.connect_timeout = connect_timeout;
  req.max_body = kMaxBody;
  return req;
}

}  // namespace

// Defined here so that the header needs only a declaration; the destructor and the moves below
// must follow it, as unique_ptr deletes a complete type.
struct HttpClient::Handle {
  ExchangeSession session;
};

HttpClient::HttpClient() : handle_(std::make_unique<Handle>()) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

HttpClient NewHttpClient() { return HttpClient(); }

CallResult HttpClient::Do(const std::string& url, const std::string& method, const Body& in,
                          nlohmann::json* out) {
  if (!handle_) return std::unexpected(HttpError{});  // a moved-from client
  // All three are checked before a request is built, even a bearer token that basic credentials
  // would override.
  if (HasLineBreak(BearerToken) || HasLineBreak(BasicAuth.Username) || HasLineBreak(BasicAuth.Password))
    return std::unexpected(HttpError{});

  ExchangeRequest req = BaseRequest(url, ConnectTimeout);
  req.method = method;
  req.cancelled = Cancelled;
  if (const auto* stream = in.stream()) {
    req.body = stream->bytes;
    req.chunked = true;
    req.headers.emplace_back("Content-Type", "plain/text");
  } else if (!in.empty()) {
    auto text = EncodeJson(in);
    if (!text) return std::unexpected(HttpError{});
    req.body = std::move(*text);
    req.headers.emplace_back("Content-Type", "application/json");
  }
  // The exchange sends Authorization only while the redirects stay on the first URL's origin.
  if (!BasicAuth.Username.empty() || !BasicAuth.Password.empty()) {
    // With only a password the pair is ":pw". It is plain text, so it is wiped once encoded.
    std::string pair = BasicAuth.Username + ":" + BasicAuth.Password;
    req.headers.emplace_back("Authorization", "Basic " + codec::Base64Encode(pair));
    Wipe(pair);
  } else if (!BearerToken.empty()) {
    req.headers.emplace_back("Authorization", "Bearer " + BearerToken);
  }

  auto answer = handle_->session.Do(req);
  // The header values are wiped before any return below, whether or not an answer came.
  for (auto& [name, value] : req.headers)
    if (name == "Authorization") Wipe(value);
  if (!answer) return std::unexpected(HttpError{});

  if (answer->status != 200) {
    HttpError e;
    e.Status = static_cast<int>(answer->status);
    DecodeErrorBody(answer->body, e);
    return std::unexpected(std::move(e));
  }
  if (!out) return {};
  // *out is assigned only after a successful read, so a failure leaves the caller's value
  // untouched.
  auto value = ReadFirstJsonValue(answer->body);
  if (!value) return std::unexpected(CallError::Decoding(value.error().text));
  *out = std::move(*value);
  return {};
}

ProbeOutcome Probe(const std::string& url, std::chrono::milliseconds connect_timeout) {
  ExchangeRequest req = BaseRequest(url, connect_timeout);
  req.max_redirects = 0;
  auto answer = Exchange(req);
  // The status is not looked at: a 500 counts as answered.
  if (answer) return ProbeOutcome::kAnswered;
  // OpenSSL's text for a received alert 80, as libcurl reports it.
  if (answer.error().text.find("alert internal error") != std::string::npos)
    return ProbeOutcome::kTlsInternalError;
  return ProbeOutcome::kFailed;
}

}  // namespace kv::lib::http

// HttpClient on a libcurl easy handle. Redirects are followed here rather than by libcurl, so that the method
// rules and the credential rule (credentials stay on the first URL's origin) are ours and visible.
#include "lib/http/client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <mutex>
#include <optional>

namespace kv::lib::http {
namespace {

constexpr int kMaxRedirects = 10;
constexpr std::size_t kMaxBody = 64u << 20;

struct Url {
  std::string text;  // normalised form
  std::string scheme;
  std::string host;
  std::string port;  // explicit or the scheme's default
};

std::optional<std::string> Part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

std::optional<Url> ParseUrl(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto full = Part(u.get(), CURLUPART_URL);
  auto scheme = Part(u.get(), CURLUPART_SCHEME);
  auto host = Part(u.get(), CURLUPART_HOST);
  auto port = Part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!full || !scheme || !host || !port) return std::nullopt;
  if (*scheme != "http" && *scheme != "https") return std::nullopt;
  for (char& c : *host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return Url{*full, *scheme, *host, *port};
}

bool SameOrigin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

void Wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

std::string Base64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct Payload {
  std::string bytes;
  bool stream = false;
};

struct Reader {
  const std::string* bytes;
  std::size_t at = 0;
};

std::size_t Write(char* data, std::size_t size, std::size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  std::size_t len = size * n;
  if (out->size() + len > kMaxBody) return 0;  // aborts the transfer
  out->append(data, len);
  return len;
}

std::size_t Read(char* data, std::size_t size, std::size_t n, void* user) {
  auto* r = static_cast<Reader*>(user);
  std::size_t len = std::min(size * n, r->bytes->size() - r->at);
  std::copy_n(r->bytes->data() + r->at, len, data);
  r->at += len;
  return len;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Answer {
  long status = 0;
  std::string body;
  std::string location;  // absolute redirect target, if the answer names one
};

void SetProxyFallback(CURL* h, const Url& url) {
  // libcurl reads the lower-case http_proxy only; honour the upper-case spelling as well.
  if (url.scheme != "http" || std::getenv("http_proxy")) return;
  const char* upper = std::getenv("HTTP_PROXY");
  if (upper && *upper) curl_easy_setopt(h, CURLOPT_PROXY, upper);
}

}  // namespace

struct HttpClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpClient::HttpClient() : handle_(std::make_unique<Handle>()) {
  GlobalInit();
  handle_->curl = curl_easy_init();
}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

HttpClient NewHttpClient() { return HttpClient(); }

namespace {

std::optional<Answer> Send(CURL* h, const Url& url, const std::string& method, const Payload* payload,
                           const std::string* authorization, std::chrono::milliseconds connect_timeout,
                           std::string* error_text = nullptr) {
  curl_easy_reset(h);  // keeps the connection cache
  Answer answer;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  Reader reader{payload ? &payload->bytes : nullptr};
  curl_slist* raw = nullptr;
  auto add = [&raw](const std::string& header) { raw = curl_slist_append(raw, header.c_str()); };
  add("Expect:");

  curl_easy_setopt(h, CURLOPT_URL, url.text.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, "kelvardine-vantrel");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
    curl_easy_setopt(h, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  SetProxyFallback(h, url);

  if (!payload) {
    if (method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (method == "POST" || method == "PUT" || method == "PATCH") {
        // An empty body with "Content-Length: 0" and no content type.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
        add("Content-Type:");
      }
    }
  } else if (!payload->stream) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload->bytes.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload->bytes.size()));
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    add("Content-Type: application/json");
  } else {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, Read);
    curl_easy_setopt(h, CURLOPT_READDATA, &reader);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    add("Content-Type: plain/text");
    add("Transfer-Encoding: chunked");
  }
  if (authorization) add("Authorization: " + *authorization);
  std::unique_ptr<curl_slist, SlistFree> headers(raw);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
    if (error_text) *error_text = *error_buffer ? error_buffer : curl_easy_strerror(rc);
    return std::nullopt;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  char* location = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    answer.location = location;
  return answer;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

CallResult HttpClient::Do(const std::string& url, const std::string& method, const Body& in,
                          nlohmann::json* out) {
  if (!handle_ || !handle_->curl) return std::unexpected(HttpError{});  // a moved-from client
  auto first = ParseUrl(url);
  if (!first) return std::unexpected(HttpError{});
  if (HasLineBreak(method) || method.empty() || HasLineBreak(BearerToken) ||
      HasLineBreak(BasicAuth.Username) || HasLineBreak(BasicAuth.Password))
    return std::unexpected(HttpError{});

  std::string authorization;
  if (!BasicAuth.Username.empty() || !BasicAuth.Password.empty()) {
    std::string pair = BasicAuth.Username + ":" + BasicAuth.Password;
    authorization = "Basic " + Base64(pair);
    Wipe(pair);
  } else if (!BearerToken.empty()) {
    authorization = "Bearer " + BearerToken;
  }

  std::optional<Payload> payload;
  if (const auto* stream = in.stream()) {
    payload = Payload{stream->bytes, true};
  } else if (!in.empty()) {
    auto text = EncodeJson(in);
    if (!text) return std::unexpected(HttpError{});
    payload = Payload{std::move(*text), false};
  }

  Url current = *first;
  std::string current_method = method;
  std::optional<Answer> answer;
  for (int redirects = 0;; ++redirects) {
    const std::string* auth =
        !authorization.empty() && SameOrigin(*first, current) ? &authorization : nullptr;
    answer =
        Send(handle_->curl, current, current_method, payload ? &*payload : nullptr, auth, ConnectTimeout);
    if (!answer) break;
    if (!IsRedirect(answer->status) || answer->location.empty()) break;
    auto next = redirects < kMaxRedirects ? ParseUrl(answer->location) : std::nullopt;
    if (!next) {
      answer.reset();
      break;
    }
    if (answer->status <= 303 && current_method != "GET" && current_method != "HEAD") {
      current_method = "GET";
      payload.reset();
    }
    current = *next;
  }
  Wipe(authorization);
  if (!answer) return std::unexpected(HttpError{});

  if (answer->status != 200) {
    HttpError e;
    e.Status = static_cast<int>(answer->status);
    DecodeErrorBody(answer->body, e);
    return std::unexpected(std::move(e));
  }
  if (!out) return {};
  auto value = ReadFirstJsonValue(answer->body);
  if (!value) return std::unexpected(CallError::Decoding(value.error().text));
  *out = std::move(*value);
  return {};
}

ProbeOutcome Probe(const std::string& url, std::chrono::milliseconds connect_timeout) {
  auto parsed = ParseUrl(url);
  if (!parsed) return ProbeOutcome::kFailed;
  GlobalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return ProbeOutcome::kFailed;
  std::string error;
  if (Send(h.get(), *parsed, "GET", nullptr, nullptr, connect_timeout, &error))
    return ProbeOutcome::kAnswered;
  // OpenSSL's text for a received alert 80, as libcurl reports it.
  if (error.find("alert internal error") != std::string::npos) return ProbeOutcome::kTlsInternalError;
  return ProbeOutcome::kFailed;
}

}  // namespace kv::lib::http

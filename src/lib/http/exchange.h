// One plain HTTP exchange for callers that handle the answer themselves (any status, every header, the raw
// body): http and https only, for the first URL and for every redirect; redirects followed here with the
// platform client's rules; gzip and deflate asked for and decoded; a cancel hook polled while the transfer
// runs (a cancelled exchange ends within about 50 ms). TLS is verified against the system's trust roots (or
// SSL_CERT_FILE / SSL_CERT_DIR when set) unless the request says otherwise; the proxy comes from the
// environment.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace kv::lib::http {

// Succeeds for an absolute URL whose scheme is http or https (any case). Otherwise fails with
// `unsupported protocol scheme "<scheme>"`, the scheme as written in lower case (empty when the text names
// none).
Result<void> CheckHttpScheme(std::string_view url);

// The parts of an absolute URL as libcurl reads it: scheme and host in lower case, the port (the scheme's
// default when none is written) and the query without its "?". Fails `parse "<url>": <reason>`.
struct UrlParts {
  std::string scheme, host, port, query;
};
Result<UrlParts> SplitUrl(const std::string& url);

// Percent-encodes every byte but the unreserved ones (letters, digits, "-", ".", "_", "~"): a text fit for
// one URL path segment, one query value or one form value.
std::string PercentEncode(std::string_view s);

// The failure text of an exchange that its cancel hook ended.
inline constexpr std::string_view kCancelled = "request cancelled";
inline bool IsCancelled(const Failure& f) { return f.text == kCancelled; }

// One part of a multipart/form-data body; a part with a file name is sent as a file.
struct FormPart {
  std::string name;
  std::string content;
  std::string filename;  // empty: a plain field
};

struct ExchangeRequest {
  std::string method = "GET";  // GET and HEAD send no body; other methods send `body` when given
  std::string url;
  // Sent in order, as given. A name or value holding CR, LF or NUL fails the request before anything is sent.
  // "Authorization" and "Cookie" are sent only while the redirects stay on the first URL's scheme, host and
  // port. No content type is added unless one is given here.
  std::vector<std::pair<std::string, std::string>> headers;
  // POST, PUT and PATCH without one send an empty body ("Content-Length: 0").
  std::optional<std::string> body;
  // When not empty, the body is this multipart form (libcurl writes it and its content type) and `body` is
  // not used.
  std::vector<FormPart> form;
  bool chunked = false;        // the body goes in chunks, with no declared length
  std::string user_agent;      // empty: no User-Agent header
  bool insecure = false;       // no certificate check, and no proxy from the environment
  bool direct = false;         // no proxy from the environment (a peer on this machine)
  int max_redirects = 10;      // more fails with "stopped after N redirects"; 0: a redirect is the answer
  bool decode_content = true;  // ask for gzip and deflate and decode them
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::milliseconds timeout{0};   // bound on the whole exchange; 0: none
  std::chrono::seconds stall_timeout{0};  // ends a transfer slower than stall_bytes a second for
  long stall_bytes = 1;                   // this long; 0: none
  std::size_t max_body = 0;               // a longer answer fails; 0: no bound
  // Polled before the exchange and at least every 50 ms while it runs; true ends it with kCancelled.
  std::function<bool()> cancelled;
  // When set, the body of the answer that is returned (not of a redirect followed) goes here as it arrives,
  // with that answer's status, instead of into ExchangeResponse::body; false ends the exchange, failing
  // "answer body not taken" (the sink keeps its own reason).
  std::function<bool(long status, std::string_view chunk)> body_sink;
  // Failures give libcurl's short reason for its code ("Couldn't connect to server", "Unsupported protocol",
  // "URL using bad/illegal format or missing URL", "Number of redirects hit maximum amount", "Timeout was
  // reached") in place of the detailed texts below, for the clients whose errors have always read so.
  bool curl_reasons = false;
};

struct ExchangeResponse {
  long status = 0;
  std::string reason;                                        // the status line's reason phrase, may be empty
  std::vector<std::pair<std::string, std::string>> headers;  // the last answer's, as received, in order
  std::string body;                                          // decoded when the answer was gzip or deflate
  std::string url;                                           // the URL that gave the answer
};

// Keeps one connection cache across exchanges; used by one task at a time.
class ExchangeSession {
 public:
  ExchangeSession();
  ExchangeSession(ExchangeSession&&) noexcept;
  ExchangeSession& operator=(ExchangeSession&&) noexcept;
  ~ExchangeSession();

  // Fails with the scheme guard's text, the URL parser's, "net/http: invalid header field" for a header with
  // a line break, or the transport's text (libcurl's); a cancelled exchange with kCancelled.
  Result<ExchangeResponse> Do(const ExchangeRequest& request);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// One exchange on a fresh session.
Result<ExchangeResponse> Exchange(const ExchangeRequest& request);

}  // namespace kv::lib::http

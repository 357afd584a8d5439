// The plain exchange on a libcurl easy handle. libcurl is told to speak http and https only and to follow
// nothing: each redirect is checked and followed here, so that the scheme guard, the method rules and the
// rule for credentials apply to every hop.
#include "lib/http/exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>

#include "lib/http/curl_setup.h"
#include "platform/environment.h"

namespace kv::lib::http {
namespace {

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged, which suits schemes
// and header names.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// The length test comes first, so b[i] stays in range and a prefix does not match: "Cookie" is not
// "Cookie2".
bool HeaderNameIs(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The scheme of a URL reference as RFC 3986 reads it: letters, digits, '+', '-', '.' before the first ':',
// beginning with a letter. nullopt for a relative reference.
std::optional<std::string> SchemeOf(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c == ':') return i == 0 ? std::nullopt : std::optional(LowerText(url.substr(0, i)));
    if (letter) continue;
    if (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) continue;
    return std::nullopt;
  }
  return std::nullopt;
}

Failure Unsupported(std::string_view scheme) {
  return Failure{"unsupported protocol scheme \"" + std::string(scheme) + "\""};
}

// The explicit length of 3 keeps the NUL in the set; a view made from the bare literal would end
// before it. CR or LF would start a new line in the request head, and NUL would cut the text where
// it is passed on as a C string.
bool HasBreak(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// libcurl allocates the text, so it is copied and released with curl_free. A part the URL lacks
// and a failed read both come back as nullopt.
std::optional<std::string> UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

struct ParsedUrl {
  std::string text;
  Origin origin;
};

struct UrlCleanup {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

Result<UrlHandle> ReadUrl(const std::string& url) {
  UrlHandle u(curl_url());
  if (!u) return Fail("out of memory");
  // With no flags set libcurl guesses no scheme, so text without one fails here.
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return Fail("parse \"" + url + "\": " + curl_url_strerror(rc));
  return u;
}

Result<ParsedUrl> Parse(const std::string& url) {
  // The guard runs before libcurl's parser, so that a foreign scheme is reported with the guard's
  // own text and not as a parse error.
  if (auto ok = CheckHttpScheme(url); !ok) return std::unexpected(ok.error());
  auto u = ReadUrl(url);
  if (!u) return std::unexpected(u.error());
  auto text = UrlPart(u->get(), CURLUPART_URL);
  auto scheme = UrlPart(u->get(), CURLUPART_SCHEME);
  auto host = UrlPart(u->get(), CURLUPART_HOST);
  auto port = UrlPart(u->get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!text || !scheme || !host || !port) return Fail("parse \"" + url + "\": no host in URL");
  return ParsedUrl{*text, {LowerText(*scheme), LowerText(*host), *port}};
}

// The state of one hop, which SendOne shares with the callbacks through their user pointer; it
// must stay in place until Perform returns. The flags record why a callback or the cancel hook
// ended the transfer, since libcurl's result code alone does not tell.
struct Transfer {
  CURL* curl = nullptr;
  ExchangeResponse response;
  const std::string* upload = nullptr;  // a chunked body
  std::size_t uploaded = 0;
  std::string location;  // the Location header as received
  const ExchangeRequest* request = nullptr;
  bool too_long = false;
  bool refused = false;  // the body sink took no more
  bool cancelled = false;
};

// Other 3xx answers, such as 300 and 304, are not followed and go back to the caller as they are.
bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// Returning fewer bytes than were offered makes libcurl stop the transfer with a write error;
// too_long or refused is set first so that SendOne can name the cause.
std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (t->request->body_sink) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // This must stay the same test that Do uses to follow a redirect. If they differed, the sink
    // would get the body of a hop or miss the body of the final answer. The headers arrive before
    // the body, so location is already known.
    if (t->request->max_redirects > 0 && IsRedirect(status) && !t->location.empty()) return len;  // a hop
    if (t->request->body_sink(status, std::string_view(data, len))) return len;
    t->refused = true;
    return 0;
  }
  // Checked before appending, so the stored body never passes the bound: with max_body 10 and 8
  // bytes held, 2 more fit and 3 more fail. The bytes counted are the decoded ones.
  if (t->request->max_body && t->response.body.size() + len > t->request->max_body) {
    t->too_long = true;
    return 0;  // aborts the transfer
  }
  t->response.body.append(data, len);
  return len;
}

// libcurl calls this once for each complete header line, the status line and the closing blank
// line included. The data is not NUL-terminated, hence the view with a length.
std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new answer (after a 100 Continue, or through a proxy's CONNECT): only the last one counts.
    t->response.headers.clear();
    t->location.clear();
    std::string status = Trim(line);
    // In "HTTP/1.1 404 Not Found" the spaces at 8 and 12 leave "Not Found" as the reason. "HTTP/2
    // 200" has no second space, so the reason is empty.
    auto sp = status.find(' ');
    auto sp2 = sp == std::string::npos ? sp : status.find(' ', sp + 1);
    t->response.reason = sp2 == std::string::npos ? "" : status.substr(sp2 + 1);
    return size * n;
  }
  auto colon = line.find(':');
  // The blank line that ends the headers has no colon and is passed over here.
  if (colon == std::string_view::npos) return size * n;
  std::string name = Trim(line.substr(0, colon));
  std::string value = Trim(line.substr(colon + 1));
  // Copied before the move below empties value. When the header is repeated, the last one counts.
  if (HeaderNameIs(name, "Location")) t->location = value;
  t->response.headers.emplace_back(std::move(name), std::move(value));
  return size * n;
}

// Hands out the next piece of the upload. A body of 100 bytes read through a 64-byte buffer gives
// 64, then 36, then 0, and the 0 tells libcurl that the body is complete.
std::size_t OnRead(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = std::min(size * n, t->upload->size() - t->uploaded);
  std::copy_n(t->upload->data() + t->uploaded, len, data);
  t->uploaded += len;
  return len;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool Sensitive(std::string_view name) {
  return HeaderNameIs(name, "Authorization") || HeaderNameIs(name, "Cookie");
}

// Go's transparent decoding leaves no trace of the encoding in the headers.
void DropEncodingHeaders(ExchangeResponse& r) {
  bool decoded = false;
  for (const auto& [k, v] : r.headers) {
    if (!HeaderNameIs(k, "Content-Encoding")) continue;
    std::string enc = LowerText(Trim(v));
    decoded = enc == "gzip" || enc == "deflate";
  }
  if (!decoded) return;
  // Content-Length goes too, because it counted the encoded bytes and no longer fits the decoded
  // body.
  std::erase_if(r.headers, [](const auto& h) {
    return HeaderNameIs(h.first, "Content-Encoding") || HeaderNameIs(h.first, "Content-Length");
  });
}

// Runs the transfer on the multi handle, polling the cancel hook between waits of at most 50 ms (libcurl's
// own progress callback may come only once a second while a peer is silent).
CURLcode Perform(CURLM* m, CURL* h, Transfer& t) {
  const auto& cancelled = t.request->cancelled;
  if (curl_multi_add_handle(m, h) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode rc = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    // Nothing is running any more, so the transfer's own result waits in the message queue. It has
    // to be read before the handle is removed below.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) rc = msg->data.result;
      break;
    }
    // Asked only after the completion test, so a transfer that has just finished is still
    // delivered even if the hook has turned true.
    if (cancelled && cancelled()) {
      t.cancelled = true;
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Wakes early on socket activity; otherwise the 50 ms limit is what bounds the delay before
    // the hook is asked again.
    if (curl_multi_poll(m, nullptr, 0, 50, nullptr) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(m, h);  // ends an unfinished transfer and closes its connection
  return rc;
}

// Sends one request and follows nothing. It sets the handle up afresh, lets Perform drive it, and
// turns the outcome into a Failure or a Transfer. For a redirect to be followed, the returned
// location is already an absolute URL, which Do checks and passes back in for the next hop.
Result<Transfer> SendOne(CURLM* m, CURL* h, const ExchangeRequest& req, const ParsedUrl& url,
                         const std::string& method, const std::optional<std::string>& body,
                         bool with_sensitive) {
  curl_easy_reset(h);  // the connection cache is the multi handle's
  Transfer t;
  t.curl = h;
  t.request = &req;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_slist* raw = nullptr;
  auto free_mime = [](curl_mime* m) { curl_mime_free(m); };
  std::unique_ptr<curl_mime, decltype(free_mime)> mime(nullptr, free_mime);
  // curl_slist_append copies the text, so the temporary strings passed in may go away at once.
  auto add = [&raw](const std::string& line) { raw = curl_slist_append(raw, line.c_str()); };
  bool has_type = false;
  for (const auto& [name, value] : req.headers) {
    if (!with_sensitive && Sensitive(name)) continue;
    has_type = has_type || HeaderNameIs(name, "Content-Type");
    add(value.empty() ? name + ";" : name + ": " + value);  // "Name;" is libcurl's form of an empty value
  }
  // libcurl would add a form content type to a body and an Expect header to a large one.
  bool form = !req.form.empty() && body;
  // A name with a bare colon tells libcurl to leave that header out. A form is exempt because its
  // content type carries the boundary that libcurl picks.
  if (body && !has_type && !form) add("Content-Type:");
  add("Expect:");

  curl_easy_setopt(h, CURLOPT_URL, url.text.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  SetUpHandle(h, HandleSetup{.connect_timeout = req.connect_timeout,
                             .stall_timeout = req.stall_timeout,
                             .stall_bytes = req.stall_bytes,
                             .direct = req.direct || req.insecure});
  if (req.timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  if (req.decode_content) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  if (!req.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, req.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  if (req.insecure) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  } else if (!req.direct && url.origin.scheme == "http" && !platform::EnvironmentValue("http_proxy")) {
    // libcurl reads the lower-case http_proxy only; honour the upper-case spelling as well.
    if (auto upper = platform::NonEmptyEnvironmentValue("HTTP_PROXY"); !upper.empty())
      curl_easy_setopt(h, CURLOPT_PROXY, upper.c_str());
  }

  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    // NOBODY also tells libcurl not to wait for a body, which a custom "HEAD" method alone would
    // not.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // This replaces only the method word; the options below decide whether a body goes with it.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (form) {
      mime.reset(curl_mime_init(h));
      for (const auto& p : req.form) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_name(part, p.name.c_str());
        if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
        // The length is given, so content with NUL bytes is sent whole.
        curl_mime_data(part, p.content.data(), p.content.size());
      }
      curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else if (body && req.chunked) {
      t.upload = &*body;
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
      curl_easy_setopt(h, CURLOPT_READDATA, &t);
      add("Transfer-Encoding: chunked");
    } else if (body) {
      // libcurl keeps this pointer and does not copy the data, so body must live until Perform
      // returns. The explicit size lets NUL bytes through and makes an empty body a real one of
      // length 0.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
  }
  // Takes ownership of the finished list, so every add has to come before this line.
  std::unique_ptr<curl_slist, SlistFree> headers(raw);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = Perform(m, h, t);
  // The handle outlives this call but the list, the form and the error buffer do not, so their
  // pointers are taken out before they are freed.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  // The order matters. Cancelling also leaves an error in rc, so it is told first; curl_reasons
  // then wins over the two body texts, which in turn are more telling than libcurl's plain write
  // error.
  if (t.cancelled) return Fail(std::string(kCancelled));
  if (rc != CURLE_OK && req.curl_reasons) return Fail(curl_easy_strerror(rc));
  if (t.too_long) return Fail("answer body over " + std::to_string(req.max_body) + " bytes");
  if (t.refused) return Fail("answer body not taken");
  if (rc != CURLE_OK) return Fail(*error_buffer ? std::string(error_buffer) : curl_easy_strerror(rc));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  if (req.max_redirects > 0 && IsRedirect(t.response.status) && !t.location.empty()) {
    // A Location naming its own scheme is judged as written; a relative one takes the current URL's.
    if (auto s = SchemeOf(t.location); s && *s != "http" && *s != "https") {
      if (req.curl_reasons) return Fail(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
      return std::unexpected(Unsupported(*s));
    }
    char* resolved = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &resolved) == CURLE_OK && resolved) {
      t.location = resolved;
    } else {
      return Fail("failed to parse Location header \"" + t.location + "\"");
    }
  }
  t.response.url = url.text;
  return t;
}

}  // namespace

std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned, so that one above 127 does not give a negative index into
  // kHex.
  for (unsigned char c : s) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
      continue;
    }
    out += '%';
    // High four bits first, then the low four: a space (0x20) becomes "%20".
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Does not apply the http and https guard; a part that the URL lacks is left empty.
Result<UrlParts> SplitUrl(const std::string& url) {
  auto u = ReadUrl(url);
  if (!u) return std::unexpected(u.error());
  UrlParts p;
  p.scheme = LowerText(UrlPart(u->get(), CURLUPART_SCHEME).value_or(""));
  p.host = LowerText(UrlPart(u->get(), CURLUPART_HOST).value_or(""));
  p.port = UrlPart(u->get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  p.query = UrlPart(u->get(), CURLUPART_QUERY).value_or("");
  return p;
}

Result<void> CheckHttpScheme(std::string_view url) {
  auto scheme = SchemeOf(url);
  if (!scheme) return std::unexpected(Unsupported(""));
  if (*scheme != "http" && *scheme != "https") return std::unexpected(Unsupported(*scheme));
  return {};
}

struct ExchangeSession::Handle {
  CURLM* multi = nullptr;
  CURL* curl = nullptr;
  // The easy handle goes first, as libcurl asks for before its multi handle is cleaned up.
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
    if (multi) curl_multi_cleanup(multi);
  }
};

ExchangeSession::ExchangeSession() : handle_(std::make_unique<Handle>()) {
  // Must come before either handle is made. A handle that could not be made stays null, and Do
  // reports that.
  InitCurl();
  handle_->multi = curl_multi_init();
  handle_->curl = curl_easy_init();
}
// Defaulted here, where Handle is complete, as the unique_ptr needs. A session that was moved from
// holds no handle, and its Do fails instead of crashing.
ExchangeSession::ExchangeSession(ExchangeSession&&) noexcept = default;
ExchangeSession& ExchangeSession::operator=(ExchangeSession&&) noexcept = default;
ExchangeSession::~ExchangeSession() = default;

// Checks the request, then calls SendOne once per hop until an answer is not to be followed. URL,
// method and body are carried in locals that a redirect may change, while the request itself stays
// untouched.
Result<ExchangeResponse> ExchangeSession::Do(const ExchangeRequest& req) {
  if (!handle_ || !handle_->curl || !handle_->multi) return Fail("could not make an HTTP client");
  if (req.cancelled && req.cancelled()) return Fail(std::string(kCancelled));
  // libcurl's short reasons for the failures found before a transfer starts.
  auto reason = [&req](const Failure& detailed, CURLcode code) {
    return std::unexpected(req.curl_reasons ? Failure{curl_easy_strerror(code)} : detailed);
  };
  if (req.method.empty() || HasBreak(req.method))
    return Fail("net/http: invalid method \"" + req.method + "\"");
  for (const auto& [name, value] : req.headers) {
    if (name.empty() || HasBreak(name) || HasBreak(value)) return Fail("net/http: invalid header field");
  }
  auto first = Parse(req.url);
  // The guard is asked again only to tell a bad scheme from a malformed URL when libcurl's short
  // reason is wanted.
  if (!first)
    return reason(first.error(), CheckHttpScheme(req.url) ? CURLE_URL_MALFORMAT : CURLE_UNSUPPORTED_PROTOCOL);

  ParsedUrl current = *first;
  std::string method = req.method;
  std::optional<std::string> body = method == "GET" || method == "HEAD" ? std::nullopt : req.body;
  // A form needs a body value too, though an empty one, because SendOne builds the form only when
  // body is set. Resetting body on a redirect to GET therefore drops the form as well.
  if (!body && (method == "POST" || method == "PUT" || method == "PATCH" || !req.form.empty()))
    body.emplace();
  for (int redirects = 0;; ++redirects) {
    // Compared with the first URL, not the previous hop: credentials are held back on another
    // origin and sent again if the chain returns. A move from http to https on the same host
    // counts as another origin.
    auto t =
        SendOne(handle_->multi, handle_->curl, req, current, method, body, current.origin == first->origin);
    if (!t) return std::unexpected(t.error());
    if (req.max_redirects <= 0 || !IsRedirect(t->response.status) || t->location.empty()) {
      if (req.decode_content) DropEncodingHeaders(t->response);
      return std::move(t->response);
    }
    // redirects counts the hops already followed. With a limit of 1 the first redirect passes (0
    // >= 1 is false) and a second one fails.
    if (redirects >= req.max_redirects)
      return reason(Failure{"stopped after " + std::to_string(req.max_redirects) + " redirects"},
                    CURLE_TOO_MANY_REDIRECTS);
    auto next = Parse(t->location);
    if (!next) return reason(next.error(), CURLE_UNSUPPORTED_PROTOCOL);
    // 301, 302 and 303 turn every method but GET and HEAD into a GET without body; 307 and 308 keep both.
    if (t->response.status <= 303 && method != "GET" && method != "HEAD") {
      // The change lasts for the rest of the chain, so a later 307 repeats the GET and not the
      // first method.
      method = "GET";
      body.reset();
    }
    current = std::move(*next);
  }
}

// The session and its connections end with this call, so callers with several requests to one host
// gain from keeping a session.
Result<ExchangeResponse> Exchange(const ExchangeRequest& request) {
  ExchangeSession session;
  return session.Do(request);
}

}  // namespace kv::lib::http

// The request itself, over libcurl.
#include <curl/curl.h>

#include <cstdlib>

#include "lib/codec/codec.h"
#include "nodes/net/request.h"
#include "runtime/runstate.h"

namespace kv::nodes::net {

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (auto& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    upper = c == '-';
  }
  return out;
}

namespace {

struct Transfer {
  HttpResponse response;
  std::string status_line;  // the last status line, without the protocol
  bool watch_stop = false;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<Transfer*>(user)->response.body.append(data, size * n);
  return size * n;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return std::string(s);
}

void AddCookie(HttpResponse& r, std::string_view value) {
  auto semi = value.find(';');
  std::string_view pair = value.substr(0, semi);
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  auto name = Trim(pair.substr(0, eq));
  if (name.empty()) return;
  auto v = Trim(pair.substr(eq + 1));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  r.cookies.push_back({name, v});
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or a 100 Continue): only the last one counts.
    t->response.headers.clear();
    t->response.cookies.clear();
    auto sp = line.find(' ');
    t->status_line = sp == std::string_view::npos ? "" : Trim(line.substr(sp + 1));
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  auto name = CanonicalHeaderName(Trim(line.substr(0, colon)));
  auto value = Trim(line.substr(colon + 1));
  if (name == "Set-Cookie") AddCookie(t->response, value);
  for (auto& [k, vs] : t->response.headers) {
    if (k == name) {
      vs.push_back(value);
      return size * n;
    }
  }
  t->response.headers.push_back({name, {value}});
  return size * n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->watch_stop && !runtime::IsRunning() ? 1 : 0;
}

std::string ReasonOf(long code) {
  switch (code) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

}  // namespace

kv::Result<HttpResponse> SendRequest(const std::string& method, const std::string& url, const RequestOptions& opts) {
  CURL* curl = curl_easy_init();
  if (!curl) return Fail("could not make an HTTP client");
  Transfer t;
  t.watch_stop = runtime::IsRunning();
  curl_slist* headers = nullptr;
  // Later settings of a header replace earlier ones; the header list holds each name once.
  std::vector<std::pair<std::string, std::string>> set;
  for (const auto& h : opts.headers) {
    auto name = CanonicalHeaderName(h.Name);
    if (name.empty()) continue;
    bool replaced = false;
    for (auto& [k, v] : set) {
      if (k == name) {
        v = h.Value;
        replaced = true;
      }
    }
    if (!replaced) set.push_back({name, h.Value});
  }
  if (opts.basic_auth) {
    std::erase_if(set, [](const auto& kv) { return kv.first == "Authorization"; });
    set.push_back({"Authorization",
                   "Basic " + lib::codec::Base64Encode(opts.basic_auth->first + ":" + opts.basic_auth->second)});
  }
  bool has_type = false;
  for (const auto& [k, v] : set) {
    // Line breaks in a header would start another header: they are dropped.
    std::string line = k + ": " + v;
    std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });
    if (v.empty()) line = k + ";";  // curl's form for a header with an empty value
    headers = curl_slist_append(headers, line.c_str());
    has_type = has_type || k == "Content-Type";
  }
  // libcurl would add a form content type to a body and an Expect header to a large one.
  if (opts.body && !has_type) headers = curl_slist_append(headers, "Content-Type:");
  headers = curl_slist_append(headers, "Expect:");
  std::string cookie;
  for (const auto& c : opts.cookies) {
    if (!cookie.empty()) cookie += "; ";
    cookie += c.Name + "=" + c.Value;
  }

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // POST and GET are curl's own, so that redirects change the method as browsers do; the others are sent
  // as custom methods.
  if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (method != "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (opts.body || method == "POST") {
    static const std::string kNone;
    const std::string& body = opts.body ? *opts.body : kNone;
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!cookie.empty()) curl_easy_setopt(curl, CURLOPT_COOKIE, cookie.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 300L);
  if (opts.timeout_seconds > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, opts.timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  if (opts.insecure) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  }
  CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return Fail(method + " " + url + ": " + curl_easy_strerror(rc));
  if (opts.require_2xx && (code < 200 || code > 299)) {
    std::string status = t.status_line;
    if (status.find(' ') == std::string::npos) status = std::to_string(code) + " " + ReasonOf(code);
    return Fail(status);
  }
  t.response.status = static_cast<int>(code);
  return std::move(t.response);
}

}  // namespace kv::nodes::net

// The request itself, on the shared HTTP exchange.
#include <algorithm>

#include "json/writer.h"
#include "lib/codec/codec.h"
#include "lib/http/exchange.h"
#include "nodes/net/request.h"
#include "runtime/runstate.h"

namespace kv::nodes::net {

// Carries out one request on the shared exchange and reshapes the answer for the node. SendRequest
// normalises and merges the headers, joins the cookies into one line, adds limits and a stop
// check, then runs the exchange. On the way back it groups header values by name and extracts
// cookies. Both directions use the same canonical header spelling, so plain string comparison is
// enough to match names that differ only in case.
std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (auto& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    // A letter after a hyphen starts a new word, so "x-request-ID" becomes "X-Request-Id".
    upper = c == '-';
  }
  return out;
}

namespace {

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// Only the part before the first semicolon is kept, so attributes such as Path are dropped:
// sid="x1"; Path=/ gives sid with x1. A pair without an equals sign or with an empty name is
// ignored.
void AddCookie(HttpResponse& r, std::string_view value) {
  auto semi = value.find(';');
  std::string_view pair = value.substr(0, semi);
  // The first equals sign splits the pair, so a=b=c yields the value b=c.
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  auto name = Trim(pair.substr(0, eq));
  if (name.empty()) return;
  auto v = Trim(pair.substr(eq + 1));
  // The length test keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  r.cookies.push_back({name, v});
}

// Fallback for answers that carry no reason text; a code not listed gives an empty string.
std::string ReasonOf(long code) {
  switch (code) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

}  // namespace

std::string HeaderValueText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  auto text = json::Write(v);
  // If the JSON writer refuses the value, the library's own dump is used, so the caller gets a
  // text rather than an error.
  return text ? *text : v.dump();
}

kv::Result<HttpResponse> SendRequest(const std::string& method, const std::string& url,
                                     const RequestOptions& opts) {
  lib::http::ExchangeRequest req;
  req.method = method;
  req.url = url;
  // Later settings of a header replace earlier ones; each name is sent once.
  auto set = [&req](std::string name, std::string value) {
    for (auto& [k, v] : req.headers) {
      if (k == name) {
        v = std::move(value);
        return;
      }
    }
    req.headers.emplace_back(std::move(name), std::move(value));
  };
  for (const auto& h : opts.headers) {
    // Line breaks in a header would start another header: they are dropped.
    auto name = CanonicalHeaderName(h.Name);
    std::erase_if(name, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    std::string value = h.Value;
    std::erase_if(value, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    // A name that is empty, or was made up only of removed characters, drops the whole header.
    if (!name.empty()) set(std::move(name), std::move(value));
  }
  if (opts.basic_auth) {
    // This runs after the configured headers are in place, so the node's credentials win over an
    // Authorization header from the settings or the message.
    std::erase_if(req.headers, [](const auto& kv) { return kv.first == "Authorization"; });
    set("Authorization",
        "Basic " + lib::codec::Base64Encode(opts.basic_auth->first + ":" + opts.basic_auth->second));
  }
  std::string cookie;
  for (const auto& c : opts.cookies) {
    if (!cookie.empty()) cookie += "; ";
    cookie += c.Name + "=" + c.Value;
  }
  // Cleaning the joined line covers cookie names and values together. Two cookies give "a=1; b=2",
  // and with none no Cookie header is added.
  std::erase_if(cookie, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  if (!cookie.empty()) req.headers.emplace_back("Cookie", std::move(cookie));
  req.body = opts.body;
  req.insecure = opts.insecure;
  req.stall_timeout = std::chrono::minutes(5);
  // Zero or a negative number sets no overall limit, leaving just the stall limit above.
  if (opts.timeout_seconds > 0) req.timeout = std::chrono::seconds(opts.timeout_seconds);
  req.cancelled = runtime::StopCheck();

  auto answer = lib::http::Exchange(req);
  if (!answer) return Fail(method + " " + url + ": " + answer.error().text);
  if (opts.require_2xx && (answer->status < 200 || answer->status > 299)) {
    // The server's own reason text is preferred, and the table is used when it is empty, giving
    // for example "404 Not Found".
    std::string reason = answer->reason.empty() ? ReasonOf(answer->status) : answer->reason;
    return Fail(std::to_string(answer->status) + " " + reason);
  }
  HttpResponse out;
  out.status = static_cast<int>(answer->status);
  for (auto& [raw_name, value] : answer->headers) {
    auto name = CanonicalHeaderName(raw_name);
    // The cookie has to be read before value is moved into the header list below. Set-Cookie lines
    // also stay among the headers.
    if (name == "Set-Cookie") AddCookie(out, value);
    // Names keep the order of their first appearance, and repeats add to that entry: "vary: A"
    // followed by "Vary: B" becomes one Vary with A and B.
    auto it =
        std::find_if(out.headers.begin(), out.headers.end(), [&](const auto& h) { return h.first == name; });
    if (it == out.headers.end()) {
      out.headers.push_back({std::move(name), {std::move(value)}});
    } else {
      it->second.push_back(std::move(value));
    }
  }
  out.body = std::move(answer->body);
  return out;
}

}  // namespace kv::nodes::net

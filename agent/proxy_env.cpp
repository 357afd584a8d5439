// Proxy choice from the environment.
#include "agent/proxy_env.h"

#include <string>
#include <string_view>

#include "platform/environment.h"

namespace kv::agent {
namespace {

// Folds ASCII letters only, so the result does not depend on the locale and other bytes pass
// through unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A variable that is set but empty counts as unset, so the search goes on to the lower-case name.
// An empty lookup reads the process environment.
std::string Env(const Getenv& lookup, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (!lookup) {
      if (auto v = platform::NonEmptyEnvironmentValue(name); !v.empty()) return v;
      continue;
    }
    const char* v = lookup(name);
    if (v && *v) return v;
  }
  return "";
}

bool IsLoopbackHost(std::string_view host) {
  if (Lower(host) == "localhost" || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// One NO_PROXY entry against the endpoint's host (lower case, without brackets) and port.
bool Matches(std::string_view entry, const std::string& host, const std::string& port) {
  std::string e = Lower(Trim(entry));
  if (e.empty()) return false;
  if (e == "*") return true;
  std::string entryPort;
  if (e.starts_with('[')) {
    auto close = e.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < e.size() && e[close + 1] == ':') entryPort = e.substr(close + 2);
    // The port has to be cut off before e is overwritten: "[::1]:9" gives entryPort "9" and then e
    // "::1".
    e = e.substr(1, close - 1);
  } else if (auto colon = e.rfind(':'); colon != std::string::npos && e.find(':') == colon) {
    entryPort = e.substr(colon + 1);
    e = e.substr(0, colon);
  }
  if (!entryPort.empty() && entryPort != port) return false;
  if (e.starts_with("*.")) e.erase(0, 1);
  if (e.starts_with('.')) return host.size() > e.size() && host.ends_with(e);
  if (host == e) return true;
  // The size test keeps the index from wrapping below zero. For the entry "example.com",
  // "a.example.com" has a dot at index 1 and matches; "badexample.com" has 'd' at index 2 and does
  // not.
  return host.size() > e.size() && host.ends_with(e) && host[host.size() - e.size() - 1] == '.';
}

}  // namespace

Result<std::optional<lib::ws::Url>> ProxyFromEnvironment(const lib::ws::Url& endpoint, const Getenv& lookup) {
  bool tls = endpoint.scheme == "wss";
  std::string value =
      tls ? Env(lookup, "HTTPS_PROXY", "https_proxy") : Env(lookup, "HTTP_PROXY", "http_proxy");
  if (value.empty()) return std::nullopt;
  std::string host = Lower(endpoint.host);
  if (IsLoopbackHost(host)) return std::nullopt;

  std::string noProxy = Env(lookup, "NO_PROXY", "no_proxy");
  // This view points into noProxy, which must stay unchanged during the loop.
  std::string_view rest = noProxy;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    if (Matches(rest.substr(0, comma), host, endpoint.port)) return std::nullopt;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }

  if (value.find("://") == std::string::npos) value = "http://" + value;
  // Parsing comes after the exclusions, so a malformed proxy value fails only the dials that would
  // use it.
  auto proxy = lib::ws::ParseProxy(value);
  if (!proxy) return std::unexpected(proxy.error());
  return std::optional<lib::ws::Url>(std::move(*proxy));
}

}  // namespace kv::agent

// Addresses dialled by the WebSocket client.
#include "lib/ws/url.h"

#include <algorithm>
#include <cctype>

namespace kv::lib::ws {
namespace {

// The text with its user information replaced, for error messages.
std::string Redacted(std::string_view text) {
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::string(text);
  auto auth_begin = scheme_end + 3;
  auto auth_end = text.find_first_of("/?#", auth_begin);
  std::string_view auth =
      text.substr(auth_begin, auth_end == std::string_view::npos ? auth_end : auth_end - auth_begin);
  auto at = auth.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, auth_begin));
  out += "***";
  out += text.substr(auth_begin + at);
  return out;
}

kv::Failure Bad(std::string_view text, std::string_view reason) {
  return kv::Failure{"parse \"" + Redacted(text) + "\": " + std::string(reason)};
}

std::string DefaultPort(std::string_view scheme) {
  if (scheme == "wss" || scheme == "https") return "443";
  return "80";
}

bool HostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' ||
         c == '%';
}

}  // namespace

std::string Url::HostHeader() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port_given) h += ":" + port;
  return h;
}

Result<Url> ParseUrl(std::string_view text) {
  Url u;
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0)
    return std::unexpected(Bad(text, "missing protocol scheme"));
  std::string_view scheme = text.substr(0, scheme_end);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      !std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      }))
    return std::unexpected(Bad(text, "first path segment in URL cannot contain colon"));
  for (char c : scheme) u.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return std::unexpected(Bad(text, "invalid character in URL"));

  std::string_view rest = text.substr(scheme_end + 3);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  auto auth_end = rest.find_first_of("/?");
  std::string_view auth = rest.substr(0, auth_end);
  std::string_view tail = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
  if (auto at = auth.rfind('@'); at != std::string_view::npos) {
    u.userinfo = std::string(auth.substr(0, at));
    auth = auth.substr(at + 1);
  }
  std::string_view host = auth;
  std::string_view port;
  if (!auth.empty() && auth.front() == '[') {
    auto close = auth.find(']');
    if (close == std::string_view::npos) return std::unexpected(Bad(text, "missing ']' in host"));
    host = auth.substr(1, close - 1);
    std::string_view after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(Bad(text, "invalid port after host"));
      port = after.substr(1);
      u.port_given = true;
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        }))
      return std::unexpected(Bad(text, "invalid IPv6 host"));
  } else {
    if (auto colon = auth.rfind(':'); colon != std::string_view::npos) {
      host = auth.substr(0, colon);
      port = auth.substr(colon + 1);
      u.port_given = true;
    }
    if (!std::all_of(host.begin(), host.end(), HostChar))
      return std::unexpected(Bad(text, "invalid character in host name"));
  }
  if (host.empty()) return std::unexpected(Bad(text, "missing host"));
  if (u.port_given) {
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
        std::stoi(std::string(port)) > 65535)
      return std::unexpected(Bad(text, "invalid port \":" + std::string(port) + "\" after host"));
    u.port = std::string(port);
  } else {
    u.port = DefaultPort(u.scheme);
  }
  u.host = std::string(host);
  u.target = tail.empty() ? "/" : std::string(tail);
  if (u.target.front() == '?') u.target = "/" + u.target;
  return u;
}

Result<Url> ParseEndpoint(std::string_view text) {
  auto u = ParseUrl(text);
  if (!u) return u;
  if (u->scheme != "ws" && u->scheme != "wss") return kv::Fail("malformed ws or wss URL");
  return u;
}

Result<Url> ParseProxy(std::string_view text) {
  auto u = ParseUrl(text);
  if (!u) return u;
  if (u->scheme != "http")
    return std::unexpected(Bad(text, "proxy scheme \"" + u->scheme + "\" is not supported"));
  return u;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace kv::lib::ws

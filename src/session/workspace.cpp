// Workspace endpoints and the login token.
#include "session/workspace.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "lib/http/client.h"

namespace kv::session {
namespace {

// Keeps the API address, the proxy address and the login token of the process behind one mutex,
// and chooses the two addresses from a workspace name. SetWorkspaceURL splits the name at its dots
// and takes a hosted name as it is; for another name it asks the caller's check or checkSSL.
// checkSSL turns the outcome of a probe into a yes or no through UseTls, which gives up TLS only
// when the handshake alert and a loopback host come together.
struct Endpoints {
  std::mutex mu;
  std::string api{kDefaultApiURL};
  std::string proxy{kDefaultProxyURL};
  std::string token;
};

Endpoints& State() {
  static Endpoints* e = new Endpoints;  // never destroyed: read by tasks that may outlive main's statics
  return *e;
}

// Empty pieces are kept, so ".kelvardine." gives "", "kelvardine", "" and an empty text gives one
// empty piece. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> pieces;
  for (;;) {
    auto dot = s.find('.');
    pieces.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return pieces;
    s.remove_prefix(dot + 1);
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One to five digits, value 1..65535.
bool IsPort(std::string_view s) {
  // The length limit also keeps the sum small: five digits reach 99999 at most, so v cannot
  // overflow before the range test.
  if (s.empty() || s.size() > 5) return false;
  unsigned v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v >= 1 && v <= 65535;
}

// "a.b.c.d" with each piece 1-3 decimal digits, 0..255, no leading zero (which some resolvers read as
// octal), the first piece 127.
bool IsLoopbackQuad(std::string_view s) {
  auto pieces = SplitDots(s);
  if (pieces.size() != 4) return false;
  for (auto p : pieces) {
    if (p.empty() || p.size() > 3) return false;
    // A lone "0" passes, while "01" and "00" are refused.
    if (p.size() > 1 && p[0] == '0') return false;
    unsigned v = 0;
    for (char c : p) {
      if (!IsDigit(c)) return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 255) return false;
  }
  return pieces[0] == "127";
}

bool IsLocalhostName(std::string_view s) {
  constexpr std::string_view kName = "localhost";
  if (s.size() != kName.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Folds ASCII letters by hand, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace

std::string ApiURL() {
  auto& s = State();
  std::lock_guard lock(s.mu);
  return s.api;
}

std::string ProxyURL() {
  auto& s = State();
  std::lock_guard lock(s.mu);
  return s.proxy;
}

std::string Token() {
  auto& s = State();
  std::lock_guard lock(s.mu);
  return s.token;
}

void SetToken(std::string token) {
  auto& s = State();
  std::lock_guard lock(s.mu);
  s.token = std::move(token);
}

// Both addresses are built in local strings first, so the mutex is not held while a probe waits on
// the network; the lock covers just the final store of the pair.
void SetWorkspaceURL(const std::string& workspace, const SslCheck& check) {
  std::string api, proxy;
  auto pieces = SplitDots(workspace);
  if (pieces.size() == 3 && pieces[1] == "kelvardine") {
    std::string rest = std::string(pieces[1]) + "." + std::string(pieces[2]);
    api = "https://api." + rest;
    proxy = "wss://proxy." + rest;
  } else if (check ? check(workspace) : checkSSL(workspace)) {
    api = "https://" + workspace + "/api";
    proxy = "wss://" + workspace + "/proxy";
  } else {
    api = "http://" + workspace + "/api";
    proxy = "ws://" + workspace + "/proxy";
  }
  auto& s = State();
  std::lock_guard lock(s.mu);
  s.api = std::move(api);
  s.proxy = std::move(proxy);
}

bool checkSSL(const std::string& workspace) {
  auto outcome = lib::http::Probe("https://" + workspace + "/api/version", std::chrono::seconds(30));
  return UseTls(outcome == lib::http::ProbeOutcome::kTlsInternalError, workspace);
}

bool UseTls(bool handshakeInternalError, std::string_view workspace) {
  return !handshakeInternalError || !IsLoopbackWorkspace(workspace);
}

bool IsLoopbackWorkspace(std::string_view workspace) {
  std::string_view authority = workspace.substr(0, workspace.find_first_of("/?#"));
  // These characters can make a URL parser see another host than the one compared here, so the
  // whole name is refused.
  if (authority.find_first_of("@\\%") != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest[0] == ':' && IsPort(rest.substr(1)))) return false;
    return host.substr(0, close + 1) == "[::1]";
  }
  if (auto colon = host.find(':'); colon != std::string_view::npos) {
    if (!IsPort(host.substr(colon + 1))) return false;
    host = host.substr(0, colon);
  }
  return IsLocalhostName(host) || IsLoopbackQuad(host);
}

void ResetWorkspaceForTesting() {
  auto& s = State();
  std::lock_guard lock(s.mu);
  s.api = std::string(kDefaultApiURL);
  s.proxy = std::string(kDefaultProxyURL);
  s.token.clear();
}

}  // namespace kv::session

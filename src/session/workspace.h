// Where the cloud lives for this process: the API and proxy endpoints chosen from the workspace name, and the
// login token. Written once by the connect command (SetWorkspaceURL, then the login's SetToken) before any
// other task starts; read by the vaults, the flow download, the plug-in list and the WebSocket loop.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kv::session {

// The product's own endpoints, in force until SetWorkspaceURL runs.
inline constexpr std::string_view kDefaultApiURL = "https://api.kelvardine.com";
inline constexpr std::string_view kDefaultProxyURL = "wss://proxy.kelvardine.com";

// Base URL of the cloud API, without a trailing slash.
std::string ApiURL();
// Base URL of the WebSocket proxy (the robot dials ProxyURL() + "/robot").
std::string ProxyURL();
// The login token; empty before a successful login.
std::string Token();
void SetToken(std::string token);

// Tells whether a workspace that is its own host is to be reached over TLS.
using SslCheck = std::function<bool(const std::string& workspace)>;

// Sets ApiURL and ProxyURL from the workspace name. Exactly three dot-separated pieces (empty pieces count)
// with the middle one exactly "kelvardine" name a hosted workspace: "https://api.<2nd>.<3rd>" and
// "wss://proxy.<2nd>.<3rd>", with no request made. Any other name is its own host, asked about with check
// (checkSSL when empty): "https://<ws>/api" and "wss://<ws>/proxy" for TLS, else "http://<ws>/api" and
// "ws://<ws>/proxy".
void SetWorkspaceURL(const std::string& workspace, const SslCheck& check = {});

// Probes GET https://<workspace>/api/version (system trust roots, or SSL_CERT_FILE; environment proxy;
// redirects followed). True for any answer and for every failure, a certificate that does not verify
// included (the later requests then fail over TLS). False only when the server answers the handshake with
// the TLS alert "internal error" AND the workspace is a loopback host (see UseTls).
bool checkSSL(const std::string& workspace);

// The decision behind checkSSL. Plain HTTP and WebSocket carry the login proof and the session token in the
// clear, and the alert can be forged by anyone on the path, so a refused handshake is taken as "no TLS
// here" only for a workspace on this machine; elsewhere it is a failed connection and TLS is kept.
bool UseTls(bool handshakeInternalError, std::string_view workspace);

// True when the workspace's host (the text before the first "/", "?" or "#", without a ":<port>") is
// "localhost" (any letter case), a dotted-quad address in 127.0.0.0/8 or "[::1]". Anything that does not
// parse as such a host - user info ("@"), a trailing dot, a shortened address such as "127.1", a bad port
// - is not loopback.
bool IsLoopbackWorkspace(std::string_view workspace);

// Puts the default endpoints back and forgets the token (tests).
void ResetWorkspaceForTesting();

}  // namespace kv::session

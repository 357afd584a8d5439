// The HTTP proxy that the environment names for a WebSocket endpoint, chosen as the common proxy
// variables are read by HTTP clients: HTTPS_PROXY / https_proxy for wss, HTTP_PROXY / http_proxy for ws,
// NO_PROXY / no_proxy for exceptions (the upper-case name wins when both are set and not empty).
#pragma once

#include <functional>
#include <optional>

#include "lib/ws/url.h"
#include "platform/result.h"

namespace kv::agent {

using Getenv = std::function<const char*(const char* name)>;

// The proxy for endpoint, or nullopt to dial directly: no variable set, a loopback host ("localhost",
// 127.0.0.0/8, ::1), or a NO_PROXY match. NO_PROXY is a comma-separated list: "*" matches every host; an
// IP address matches that address; "name" matches the host and its subdomains, ".name" and "*.name" the
// subdomains only; an entry with ":port" matches only that port; comparisons ignore letter case. A proxy
// value without "://" is read as "http://<value>". A proxy value that is not an http:// URL fails, so the
// dial fails rather than going direct against the user's setting.
Result<std::optional<lib::ws::Url>> ProxyFromEnvironment(const lib::ws::Url& endpoint,
                                                         const Getenv& lookup = {});

}  // namespace kv::agent

// The two kinds of address the WebSocket client dials: the cloud's proxy endpoint (ws:// or wss://) and the
// HTTP proxy of the property "kelvardine.proxy" (http://).
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::lib::ws {

struct Url {
  std::string scheme;    // lower case
  std::string userinfo;  // as written, still percent-encoded; empty when absent
  std::string host;      // without the brackets of an IPv6 literal
  std::string port;      // the given port, else the scheme's default
  bool port_given = false;
  std::string target;  // path and query, "/" when empty
  // The Host header's value: the host (bracketed when IPv6) and the port when one was given.
  std::string HostHeader() const;
};

// Parses an absolute URL "scheme://[userinfo@]host[:port][/path][?query]" ("#fragment" dropped). Fails
// with `parse "<text>": <reason>` for a missing scheme, missing host, bad port or bad characters, the
// text's user information shown as "***" so a proxy password never reaches a console.
Result<Url> ParseUrl(std::string_view text);

// A cloud endpoint: ws or wss only ("malformed ws or wss URL" otherwise). Default ports 80 and 443.
Result<Url> ParseEndpoint(std::string_view text);

// An HTTP proxy: http only. Default port 80.
Result<Url> ParseProxy(std::string_view text);

// Percent-decodes text; nothing decodes to itself ("%zz" stays as written).
std::string PercentDecode(std::string_view text);

}  // namespace kv::lib::ws

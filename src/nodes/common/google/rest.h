// One HTTPS request of the Google service clients on the HTTP exchange: the body out, the status and body
// back. TLS is verified (SSL_CERT_FILE, when set, is the trust file), the proxy comes from the environment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/http/exchange.h"
#include "platform/result.h"

namespace kv::nodes::common::google {

struct RestAnswer {
  long status = 0;
  std::string body;
};

// POSTs body with the given headers ("Name: value"). Fails only when no answer arrives (the transport's
// text, prefixed with the URL without its query); any status is an answer. Connecting is bounded to 30 s
// and the whole call to 5 minutes, so a service that never answers cannot hold a node for ever. A flow
// stop (or the robot's shut-down) after the call began, or after the message it serves arrived, ends it at
// once, failing with "...: the flow was stopped".
Result<RestAnswer> Post(const std::string& url, const std::vector<std::string>& headers,
                        const std::string& body);

// Percent-encodes a URL path segment or a form value.
using lib::http::PercentEncode;

}  // namespace kv::nodes::common::google

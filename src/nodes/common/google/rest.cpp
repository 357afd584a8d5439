// The transport of the Google service clients, on the HTTP exchange and cancelled by a flow stop.
#include "nodes/common/google/rest.h"

#include "lib/http/exchange.h"
#include "runtime/runstate.h"

namespace kv::nodes::common::google {
namespace {

// Sends one POST through the shared HTTP exchange and returns its status and body, giving up when
// the flow stops. Post first splits the callers' header lines into name and value pairs, the form
// the exchange takes. Failure texts name the URL without its query.
std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

}  // namespace

Result<RestAnswer> Post(const std::string& url, const std::vector<std::string>& headers,
                        const std::string& body) {
  lib::http::ExchangeRequest req;
  req.method = "POST";
  req.url = url;
  for (const auto& h : headers) {
    // Only the first colon splits: "X-Time: 10:30" gives the value "10:30". A line without a colon
    // becomes a name with an empty value.
    auto colon = h.find(':');
    std::string value = colon == std::string::npos ? std::string() : h.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    req.headers.emplace_back(h.substr(0, colon), std::move(value));
  }
  req.body = body;
  req.max_redirects = 0;
  req.decode_content = false;
  req.curl_reasons = true;
  req.connect_timeout = std::chrono::seconds(30);
  req.timeout = std::chrono::minutes(5);
  req.cancelled = runtime::StopCheck();
  auto answer = lib::http::Exchange(req);
  // Tested before the general failure, so that a stopped flow gets its own wording.
  if (!answer && lib::http::IsCancelled(answer.error()))
    return Fail("Post \"" + WithoutQuery(url) + "\": the flow was stopped");
  if (!answer) return Fail("Post \"" + WithoutQuery(url) + "\": " + answer.error().text);
  return RestAnswer{answer->status, std::move(answer->body)};
}

}  // namespace kv::nodes::common::google

// Calls of the Slack Web API on the HTTP exchange: JSON posts with a bearer token, form posts and multipart
// uploads. Every answer is the method's JSON object; the base URL is configurable for tests and gateways.
// A flow stop (or the robot's shut-down) after a call began, or after the message it serves arrived, ends
// it at once: PostJson then fails as for no answer, the others with "cancelled".
#pragma once

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "lib/http/body.h"
#include "platform/result.h"

namespace kv::nodes::assistant {

// The Web API base, "https://slack.com/api" unless set; an empty url restores it. Safe from any thread.
std::string SlackApiUrl();
void SetSlackApiUrl(std::string url);

using Fields = std::vector<std::pair<std::string, std::string>>;

struct FilePart {
  std::string field;     // the form field, "file"
  std::string filename;  // the name the file is sent under
  std::string content;
};

// POSTs body as JSON with "Authorization: Bearer <token>". Failures: no answer ("503: [0] " and the
// transport's reason is not shown, as the JSON client reports it); a status other than 200 as
// "<status>: [<error_code>] <error_description>"; an answer that is not a JSON object. The token never
// appears in a failure. Each call is bounded (30 s to connect, 60 s in all).
Result<nlohmann::json> PostJson(const std::string& method, const std::string& token,
                                const lib::http::Body& body);

// POSTs the fields url-encoded, or as a multipart form with the file when one is given. A status other than
// 200 fails "slack server error: <status>". Bounded as PostJson.
Result<nlohmann::json> PostForm(const std::string& method, const Fields& fields,
                                const FilePart* file = nullptr);

// GETs the method with "Authorization: Bearer <token>" (the token never goes into the URL). A status other
// than 200 fails "slack server error: <status>"; an answer that is not a JSON object fails too. Ends early
// ("cancelled") once *cancel is true. Bounded as PostJson; the token never appears in a failure.
Result<nlohmann::json> GetMethod(const std::string& method, const std::string& token,
                                 const std::atomic<bool>* cancel = nullptr);

}  // namespace kv::nodes::assistant

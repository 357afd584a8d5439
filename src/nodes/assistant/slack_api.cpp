// The Slack Web API transport, on the HTTP exchange; a flow stop ends every call at once.
#include "nodes/assistant/slack_api.h"

#include <mutex>

#include "lib/http/body.h"
#include "lib/http/exchange.h"
#include "lib/http/http_error.h"
#include "runtime/runstate.h"

namespace kv::nodes::assistant {
namespace {

// Guards base. SlackApiUrl copies the string while holding it and SetSlackApiUrl replaces it while
// holding it, so a call on one thread cannot read a URL that another is changing.
std::mutex mu;
// Empty means the built-in address. The default is chosen at each read in SlackApiUrl and is not
// stored here.
std::string base;

// A call as Slack's clients have always made it: no redirect followed, 30 s to connect, 60 s in all, the
// flow stop (and *cancel when given) ending it, libcurl's short reasons in failures.
lib::http::ExchangeRequest Request(std::string method, const std::string& api_method,
                                   const std::atomic<bool>* cancel = nullptr) {
  lib::http::ExchangeRequest req;
  req.method = std::move(method);
  // The base is read as the request is built, so a later SetSlackApiUrl does not affect this call.
  // The slash is added here because the stored base has lost its trailing ones.
  req.url = SlackApiUrl() + "/" + api_method;
  req.max_redirects = 0;
  req.decode_content = false;
  req.curl_reasons = true;
  req.connect_timeout = std::chrono::seconds(30);
  req.timeout = std::chrono::seconds(60);
  auto stopped = runtime::StopCheck();
  // The callback owns its copy of the stop check but holds cancel as a bare pointer, so the
  // caller's flag must outlive the exchange.
  req.cancelled = [stopped, cancel] { return stopped() || (cancel && cancel->load()); };
  return req;
}

// The answer of any status; "cancelled" when the flow stopped or *cancel turned true, otherwise
// "<verb> \"<url>\": <libcurl's reason>".
Result<lib::http::ExchangeResponse> Perform(const lib::http::ExchangeRequest& req, const char* verb) {
  auto answer = lib::http::Exchange(req);
  // Tested before the general failure so that a cancelled call has one fixed text without the URL.
  if (!answer && lib::http::IsCancelled(answer.error())) return Fail("cancelled");
  if (!answer) return Fail(std::string(verb) + " \"" + req.url + "\": " + answer.error().text);
  return answer;
}

// An array or a bare string is valid JSON but fails here, so the callers of the three public
// functions can look up keys without checking the type first.
Result<nlohmann::json> Object(const std::string& body) {
  auto doc = lib::http::ReadFirstJsonValue(body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return Fail("the answer is not a JSON object");
  return *doc;
}

}  // namespace

std::string SlackApiUrl() {
  std::lock_guard lock(mu);
  return base.empty() ? "https://slack.com/api" : base;
}

void SetSlackApiUrl(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  std::lock_guard lock(mu);
  base = std::move(url);
}

Result<nlohmann::json> PostJson(const std::string& method, const std::string& token,
                                const lib::http::Body& body) {
  auto text = lib::http::EncodeJson(body);
  if (!text) return std::unexpected(text.error());
  auto req = Request("POST", method);
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
  req.body = std::move(*text);
  auto ans = Perform(req, "Post");
  // Perform's error is dropped: a default HttpError reads "503: [0] ", so a flow stop and a
  // refused connection look the same to the caller.
  if (!ans) return Fail(lib::http::HttpError{}.Error());
  if (ans->status != 200) {
    lib::http::HttpError e;
    e.Status = static_cast<int>(ans->status);
    lib::http::DecodeErrorBody(ans->body, e);
    return Fail(e.Error());
  }
  // Slack also reports refusals with status 200, so an object returned here may still hold "ok":
  // false, which the caller has to check.
  return Object(ans->body);
}

Result<nlohmann::json> PostForm(const std::string& method, const Fields& fields, const FilePart* file) {
  auto req = Request("POST", method);
  // With a file the fields become parts without a filename and the file goes last. Without one
  // they are joined as "a=1&b=2". There is no token parameter, so a token has to come as a field.
  if (file) {
    for (const auto& [k, v] : fields) req.form.push_back({k, v, ""});
    req.form.push_back({file->field, file->content, file->filename});
  } else {
    std::string form;
    for (const auto& [k, v] : fields) {
      if (!form.empty()) form += '&';
      form += lib::http::PercentEncode(k) + "=" + lib::http::PercentEncode(v);
    }
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    req.body = std::move(form);
  }
  auto ans = Perform(req, "Post");
  if (!ans) return std::unexpected(ans.error());
  if (ans->status != 200) return Fail("slack server error: " + std::to_string(ans->status));
  return Object(ans->body);
}

Result<nlohmann::json> GetMethod(const std::string& method, const std::string& token,
                                 const std::atomic<bool>* cancel) {
  auto req = Request("GET", method, cancel);
  req.headers = {{"Authorization", "Bearer " + token}};
  auto ans = Perform(req, "Get");
  if (!ans) return std::unexpected(ans.error());
  if (ans->status != 200) return Fail("slack server error: " + std::to_string(ans->status));
  return Object(ans->body);
}

}  // namespace kv::nodes::assistant

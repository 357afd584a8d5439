// The Google service client.
#include "nodes/common/google/service_client.h"

#include "json/parse.h"
#include "nodes/common/google/rest.h"

namespace kv::nodes::common::google {

// Sends JSON requests to one Google service, authorised by tokens from its own TokenSource.
// Create() parses the key first, so a client exists only with a key that passed those checks.
// Call() then takes a token, posts the body and turns the answer into a JSON object or an error
// text. The closed flag is read once, at the start of a call, so Close() does not end a request
// already under way.
ServiceClient::ServiceClient(ServiceAccountKey key, Service service)
    : service_(service), tokens_(std::move(key)) {}

Result<std::shared_ptr<ServiceClient>> ServiceClient::Create(std::string_view keyJson, Service service) {
  auto key = ParseServiceAccountKey(keyJson);
  if (!key) return std::unexpected(key.error());
  // make_shared cannot reach the private constructor, hence the plain new.
  return std::shared_ptr<ServiceClient>(new ServiceClient(std::move(*key), service));
}

void ServiceClient::Close() {
  closed_ = true;
  tokens_.Reset();
}

std::string ServiceErrorText(long status, const std::string& body) {
  nlohmann::json doc = json::Parse(body).value_or(nullptr);
  if (doc.is_object() && doc.contains("error") && doc["error"].is_object()) {
    const auto& e = doc["error"];
    std::string msg =
        e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>() : "";
    std::string st = e.contains("status") && e["status"].is_string() ? e["status"].get<std::string>() : "";
    // The code in the error body wins over the HTTP status, which fills in only when that code is
    // missing or not an integer.
    long code = e.contains("code") && e["code"].is_number_integer() ? e["code"].get<long>() : status;
    return std::to_string(code) + (st.empty() ? "" : " " + st) + ": " + msg;
  }
  std::string cut = body.substr(0, 200);
  return std::to_string(status) + (cut.empty() ? "" : " " + cut);
}

Result<nlohmann::json> ServiceClient::Call(const std::string& path, const nlohmann::json& body) {
  if (closed_) return Fail("the client is closed");
  auto token = tokens_.Token();
  if (!token) return std::unexpected(token.error());
  std::string url = Endpoint(service_) + "/" + path;
  // Invalid UTF-8 in the body is replaced when it is serialised; the default handler would throw.
  auto ans = Post(url, {"Content-Type: application/json", "Authorization: Bearer " + *token},
                  body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!ans) return std::unexpected(ans.error());
  // This call still fails, without a retry; dropping the token makes the next call fetch a new
  // one.
  if (ans->status == 401) tokens_.Reset();
  if (ans->status != 200) return Fail(ServiceErrorText(ans->status, ans->body));
  nlohmann::json doc = json::Parse(ans->body).value_or(nullptr);
  if (!doc.is_object()) return Fail("the service's answer is not a JSON object");
  return doc;
}

}  // namespace kv::nodes::common::google

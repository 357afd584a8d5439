// The client a Google node holds: one service, one service-account key, JSON requests to the service's
// REST methods with a bearer token from the key.
#pragma once

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "nodes/common/google/endpoints.h"
#include "nodes/common/google/service_account.h"
#include "platform/result.h"

namespace kv::nodes::common::google {

class ServiceClient {
 public:
  // Reads the key (its failure text is the client's creation failure). The endpoint is read per call, so
  // SetEndpoint applies to clients made before it.
  static Result<std::shared_ptr<ServiceClient>> Create(std::string_view keyJson, Service service);

  // POSTs body to <endpoint>/<path> and returns the answer's JSON object. Failures: the token's failure;
  // the transport's text; for a status other than 200 the service's own error ("<code> <STATUS>: <message>"
  // from its error body, else the status and body); an answer that is not a JSON object. After Close every
  // call fails with "the client is closed".
  Result<nlohmann::json> Call(const std::string& path, const nlohmann::json& body);

  void Close();

 private:
  ServiceClient(ServiceAccountKey key, Service service);
  Service service_;
  TokenSource tokens_;
  std::atomic<bool> closed_{false};
};

// The text of a failed answer: Google's {"error":{"code","status","message"}} as "<code> <STATUS>:
// <message>"; any other body as "<status> <body>" (the body cut to 200 bytes).
std::string ServiceErrorText(long status, const std::string& body);

}  // namespace kv::nodes::common::google

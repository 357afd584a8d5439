// The "http-in" and "http-out" node types: an http-in node serves one route of the robot's HTTP server and
// makes each request a flow message; an http-out node further down the flow answers the request that its
// message came from, found by the message's "id".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/decode.h"
#include "nodes/net/http_in_server.h"
#include "nodes/net/request.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::net {

struct HttpInConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> OutBody, OutHeaders, OutCookies;
  std::string OptMethod;    // "GET", "PUT", "POST", "PATCH", "DELETE"; "" or "_": none
  std::string OptEndpoint;  // the route's path; "/" is put in front when missing
};
KV_JSON_RECORD(HttpInConfig, KV_EMBED(Common), KV_FIELD(OutBody), KV_FIELD(OutHeaders), KV_FIELD(OutCookies),
               KV_FIELD(OptMethod), KV_FIELD(OptEndpoint))

struct HttpOutConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InBody, InHeaders;
  std::vector<NameValue> InCustomHeaders;
  std::optional<runtime::Var> InCookies;
  std::vector<NameValue> InCustomCookies;
  std::optional<runtime::Var> InStatus;
};
KV_JSON_RECORD(HttpOutConfig, KV_EMBED(Common), KV_FIELD(InBody), KV_FIELD(InHeaders),
               KV_FIELD(InCustomHeaders), KV_FIELD(InCookies), KV_FIELD(InCustomCookies), KV_FIELD(InStatus))

// Passes every message on; its close (at flow stop) closes the server its route was added to, which ends
// every waiting request of that server.
class HttpInNode : public runtime::Node {
 public:
  using Record = HttpInConfig;
  explicit HttpInNode(HttpInConfig c) : config_(std::move(c)) {}
  static runtime::NodeCodes Codes() { return {.create = "Core.Net.HttpIn.ErrOnCreate"}; }
  // Once the node is created: a node without method is refused ("Core.Net.HttpIn.ErrNoMethod"), though it
  // stays created; otherwise its route is served.
  static runtime::Outcome<> Started(const std::shared_ptr<HttpInNode>& node,
                                    const std::shared_ptr<runtime::NodeHandler>& handler,
                                    const runtime::Context& ctx);
  runtime::Outcome<> OnClose(const runtime::Context&) override;
  runtime::Outcome<runtime::Output> OnMessage(const runtime::Context&, std::string_view msg) override;

  // Makes the server when there is none (address from core.net.httpin.ip / core.net.httpin.port, default
  // 127.0.0.1:9090) and adds the node's route.
  void ServeRoute();
  const HttpInConfig& config() const { return config_; }

 private:
  HttpInConfig config_;
  std::weak_ptr<HttpInServer> server_;
};

class HttpOutNode : public runtime::Worker<HttpOutNode, HttpOutConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Net.HttpOut", "Core.Net.HttpOut.OnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

// The address the current server listens on ("ip:port"), empty when there is none.
std::string HttpInAddress();

}  // namespace kv::nodes::net

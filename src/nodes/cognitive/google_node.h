// What the Google nodes share: the service-account key read from the vault, the factory that makes one
// service client per node, and the node base that closes that client at flow stop.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "nodes/cognitive/service_client.h"
#include "runtime/credentials.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::cognitive {

// The content of the document item the reference names. Fails (without saying why, so that nothing of the
// vault reaches the flow) when the reference is missing, either id is empty or "_", the item cannot be
// fetched, or it is not a document item.
Result<std::string> GetCredentialsJSON(const std::optional<runtime::Credentials>& ref);

// The three creation codes of a node type.
struct CreateCodes {
  std::string decode;
  std::string key;
  std::string client;
};

// Node base: a worker holding its service client, closed (outcome ignored) in OnClose.
class GoogleNode : public runtime::WorkerNode {
 public:
  runtime::Outcome<> OnClose(const runtime::Context&) override {
    if (client_) client_->Close();
    return {};
  }

 protected:
  GoogleNode(runtime::CommonProperties common, std::string parse_code, std::string encode_code,
             std::shared_ptr<ServiceClient> client)
      : WorkerNode(std::move(common), std::move(parse_code), std::move(encode_code)),
        client_(std::move(client)) {}
  ServiceClient& client() { return *client_; }

 private:
  std::shared_ptr<ServiceClient> client_;
};

// Decodes the record (codes.decode "Config parse error"), reads the key (codes.key "Credentials error"),
// makes the client (codes.client with the client's failure text), then registers N(record, client).
template <class N, class Config>
class GoogleNodeFactory : public runtime::NodeFactory {
 public:
  GoogleNodeFactory(CreateCodes codes, Service service) : codes_(std::move(codes)), service_(service) {}
  runtime::Outcome<> OnCreate(const runtime::Context&, std::string_view config) override {
    auto rec = runtime::DecodeConfig<Config>(config, codes_.decode);
    if (!rec) return std::unexpected(std::move(rec).error());
    auto key = GetCredentialsJSON(rec->OptCredentials);
    if (!key) return runtime::Failed(codes_.key, "Credentials error");
    auto client = ServiceClient::Create(*key, service_);
    if (!client) return runtime::Failed(codes_.client, client.error().text);
    runtime::CommonProperties common = rec->Common;
    runtime::CreateNode(common.Scope, common.Guid, common.Name,
                        std::make_shared<N>(std::move(*rec), *client));
    return {};
  }

 private:
  CreateCodes codes_;
  Service service_;
};

// "" or "_": an option left unselected.
inline bool Unselected(const std::string& s) { return s.empty() || s == "_"; }

// The member key of an object; null for a missing key or a value that is not an object.
const nlohmann::json& Member(const nlohmann::json& v, std::string_view key);

// A decimal integer text; anything else (empty included) gives 0.
int DecimalOrZero(const std::string& s);

}  // namespace kv::nodes::cognitive

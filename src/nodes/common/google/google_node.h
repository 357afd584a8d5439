// What the nodes that call Google's services share: the service-account key read from the vault, the
// factory that makes one service client per node, and the node base that closes that client at flow stop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nodes/common/google/service_client.h"
#include "runtime/node.h"
#include "runtime/worker.h"
#include "session/credentials.h"

namespace kv::nodes::common::google {

// "" or "_": an option left unselected.
inline bool Unselected(const std::string& s) { return s.empty() || s == "_"; }

// The content of the document item the reference names. Fails (without saying why, so that nothing of the
// vault reaches the flow) when the reference is missing, either id is empty or "_", the item cannot be
// fetched, or it is not a document item.
Result<std::string> GetCredentialsJSON(const std::optional<session::Credentials>& ref);

// The three creation codes of a node type.
struct CreateCodes {
  std::string decode;
  std::string key;
  std::string client;
};

// The key the reference names (codes.key "Credentials error"), then a client of the service made with it
// (codes.client with the client's failure text).
runtime::Outcome<std::shared_ptr<ServiceClient>> OpenClient(const std::optional<session::Credentials>& ref,
                                                            Service service, const CreateCodes& codes);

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
  const std::shared_ptr<ServiceClient>& client_ptr() const { return client_; }

 private:
  std::shared_ptr<ServiceClient> client_;
};

// Decodes the record (codes.decode "Config parse error"), runs Check on it, opens the client (OpenClient),
// then registers N(record, client). Config has its CommonProperties in `Common` and the key reference in
// `OptCredentials`.
template <class N, class Config>
class GoogleNodeFactory : public runtime::NodeFactory {
 public:
  GoogleNodeFactory(CreateCodes codes, Service service) : codes_(std::move(codes)), service_(service) {}
  runtime::Outcome<> OnCreate(const runtime::Context&, std::string_view config) override {
    auto rec = runtime::DecodeConfig<Config>(config, codes_.decode);
    if (!rec) return std::unexpected(std::move(rec).error());
    if (auto checked = Check(*rec); !checked) return checked;
    auto client = OpenClient(rec->OptCredentials, service_, codes_);
    if (!client) return std::unexpected(std::move(client).error());
    runtime::CommonProperties common = rec->Common;
    runtime::CreateNode(common.Scope, common.Guid, common.Name,
                        std::make_shared<N>(std::move(*rec), std::move(*client)));
    return {};
  }

 protected:
  // A refusal of the decoded record before its key is read; none by default.
  virtual runtime::Outcome<> Check(const Config&) const { return {}; }

 private:
  CreateCodes codes_;
  Service service_;
};

}  // namespace kv::nodes::common::google

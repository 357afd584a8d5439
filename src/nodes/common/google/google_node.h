// What the nodes that call Google's services share: the service-account key read from the vault, the
// creation step that opens one service client per node, and the worker base that closes that client at
// flow stop.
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

// How a node type opens its service client at creation: the service, `key` for a key that cannot be read
// ("Credentials error") and `client` for a client that cannot be made (with the client's failure text).
struct ClientSetup {
  Service service;
  std::string key;
  std::string client;

  // The usual codes of a type whose codes begin with `prefix`: "<prefix>.ErrCredentials",
  // "<prefix>.ErrSession".
  static ClientSetup Of(Service service, std::string_view prefix) {
    std::string p(prefix);
    return {service, p + ".ErrCredentials", p + ".ErrSession"};
  }
};

// The key the reference names (setup.key "Credentials error"), then a client of the service made with it
// (setup.client with the client's failure text).
runtime::Outcome<std::shared_ptr<ServiceClient>> OpenClient(const std::optional<session::Credentials>& ref,
                                                            const ClientSetup& setup);

// The node of a type N whose record has the key reference in `OptCredentials`, built as N(record, client)
// once the client of N::Client() is open: the Create step of every Google node type.
template <class N>
runtime::Outcome<std::shared_ptr<N>> CreateWithClient(typename N::Record record) {
  auto client = OpenClient(record.OptCredentials, N::Client());
  if (!client) return std::unexpected(std::move(client).error());
  return std::make_shared<N>(std::move(record), std::move(*client));
}

// A configured worker holding its service client, closed (outcome ignored) in OnClose. A type derives from
// GoogleWorker<Type, Config>, declares its codes in `Codes()` and its client in `static ClientSetup
// Client()`, and writes its Work; `runtime::MakeFactory<Type>()` is its factory: decode, the type's
// Validate when it has one, then the client (a failure there is the creation's failure), then the node.
template <class Self, class Config>
class GoogleWorker : public runtime::Worker<Self, Config> {
 public:
  GoogleWorker(Config config, std::shared_ptr<ServiceClient> client)
      : runtime::Worker<Self, Config>(std::move(config)), client_(std::move(client)) {}

  static runtime::Outcome<std::shared_ptr<Self>> Create(Config config) {
    return CreateWithClient<Self>(std::move(config));
  }
  runtime::Outcome<> OnClose(const runtime::Context&) override {
    if (client_) client_->Close();
    return {};
  }

 protected:
  ServiceClient& client() { return *client_; }
  const std::shared_ptr<ServiceClient>& client_ptr() const { return client_; }

 private:
  std::shared_ptr<ServiceClient> client_;
};

}  // namespace kv::nodes::common::google

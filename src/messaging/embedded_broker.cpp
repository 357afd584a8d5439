// The robot's own broker behind the start-up interface of RunServer.
#include "messaging/broker/server.h"
#include "messaging/server.h"

namespace kv::messaging {
namespace {

class EmbeddedBroker : public Broker {
 public:
  // server_ is set only after a successful start. Until then WaitReady answers false, Port gives 0
  // and Shutdown does nothing, so each may be called in any state.
  Result<void> Start(const ServerOptions& opts) override {
    broker::Options o;
    o.host = opts.Host;
    o.port = opts.Port;
    // Both limits are signed in ServerOptions and must not be negative here: -1 would turn into
    // the largest size_t.
    o.max_control_line = static_cast<std::size_t>(opts.MaxControlLine);
    o.max_payload = static_cast<std::size_t>(opts.MaxPayload);
    auto s = broker::Server::Start(std::move(o));
    if (!s) return std::unexpected(s.error());
    server_ = std::move(*s);
    return {};
  }
  bool WaitReady(std::chrono::milliseconds timeout) override {
    return server_ && server_->WaitReady(timeout);
  }
  void Shutdown() override {
    if (server_) server_->Shutdown();
  }
  int Port() const override { return server_ ? server_->port() : 0; }

 private:
  std::unique_ptr<broker::Server> server_;
};

}  // namespace

std::unique_ptr<Broker> NewEmbeddedBroker() { return std::make_unique<EmbeddedBroker>(); }

}  // namespace kv::messaging

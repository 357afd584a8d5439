// The catch node.
#include "nodes/trigger/catch.h"

#include "json/writer.h"
#include "messaging/subject.h"
#include "runtime/handler.h"
#include "runtime/runstate.h"

namespace kv::nodes::trigger {

// Connects the errors of watched nodes to this node's own output. Started makes one bus
// subscription per watched id and hands it to AddSubscription, which keeps it in a list guarded by
// mu_; OnMessage takes the error data and sends on its payload. OnClose swaps the list out under
// the lock and unsubscribes after releasing it, so no Unsubscribe call runs with mu_ held, and a
// second close finds an empty list.
runtime::Outcome<> CatchNode::OnClose(const runtime::Context&) {
  std::vector<std::shared_ptr<messaging::Subscription>> subs;
  {
    std::lock_guard lock(mu_);
    subs.swap(subscriptions_);
  }
  for (auto& s : subs) (void)s->Unsubscribe();
  return {};
}

void CatchNode::AddSubscription(std::shared_ptr<messaging::Subscription> sub) {
  std::lock_guard lock(mu_);
  subscriptions_.push_back(std::move(sub));
}

runtime::Outcome<runtime::Output> CatchNode::OnMessage(const runtime::Context&, std::string_view msg) {
  runtime::Delay(config_.Common.DelayBefore);
  auto decoded = runtime::DecodeMessage(msg);
  if (!decoded) return runtime::Failed("Core.Triggers.Catch.ErrOnMessage", "Message parse error");
  nlohmann::json payload = nullptr;
  if (auto it = decoded->find("payload"); it != decoded->end()) payload = std::move(*it);
  auto text = json::Write(payload);
  if (!text) return runtime::Failed("Core.ErrInternal", text.error().text);
  runtime::Delay(config_.Common.DelayAfter);
  return runtime::Output::One(std::move(*text));
}

runtime::Outcome<> CatchNode::Started(const std::shared_ptr<CatchNode>& node,
                                      const std::shared_ptr<runtime::NodeHandler>& handler,
                                      const runtime::Context& ctx) {
  const CatchInfo& watched = node->config_.OptNodes;
  const std::vector<std::string> ids = watched.All ? ctx.ScopeNodes(node->config_.Common.Scope) : watched.Ids;
  for (const std::string& id : ids) {
    // The id is entered only once its errors really reach this node: an id entered without a working
    // subscription would have its errors neither caught nor handled the default way.
    if (!messaging::ValidNodeId(id))
      return runtime::Failed("Core.Triggers.Catch.ErrSubscribe", "nats: invalid subject");
    auto sub = messaging::Subscribe("Error." + id, handler->Callback());
    if (!sub) return runtime::Failed("Core.Triggers.Catch.ErrSubscribe", sub.error().text);
    // Stored at once, so that if a later id ends the loop, OnClose can still end this
    // subscription. With the ids "a", "", "b", the node keeps "Error.a", fails at the empty id and
    // never reaches "b".
    node->AddSubscription(std::move(*sub));
    ctx.Catch(id);
  }
  return {};
}

}  // namespace kv::nodes::trigger

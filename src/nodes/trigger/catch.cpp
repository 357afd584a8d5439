// The catch node.
#include "nodes/trigger/catch.h"

#include "json/writer.h"
#include "messaging/subject.h"
#include "runtime/handler.h"
#include "runtime/runstate.h"

namespace kv::nodes::trigger {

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

runtime::Outcome<> CatchNodeFactory::OnCreate(const runtime::Context& ctx, std::string_view config) {
  auto rec = runtime::DecodeConfig<CatchConfig>(config, "Core.Triggers.Catch.ErrOnCreate");
  if (!rec) return std::unexpected(std::move(rec).error());
  const runtime::CommonProperties common = rec->Common;
  std::vector<std::string> ids = rec->OptNodes.All ? ctx.ScopeNodes(common.Scope) : rec->OptNodes.Ids;
  auto node = std::make_shared<CatchNode>(std::move(*rec));
  auto handler = runtime::CreateNode(common.Scope, common.Guid, common.Name, node);
  for (const std::string& id : ids) {
    // The id is entered only once its errors really reach this node: an id entered without a working
    // subscription would have its errors neither caught nor handled the default way.
    if (!messaging::ValidNodeId(id))
      return runtime::Failed("Core.Triggers.Catch.ErrSubscribe", "nats: invalid subject");
    auto sub = messaging::Subscribe("Error." + id, handler->Callback());
    if (!sub) return runtime::Failed("Core.Triggers.Catch.ErrSubscribe", sub.error().text);
    node->AddSubscription(std::move(*sub));
    ctx.Catch(id);
  }
  return {};
}

}  // namespace kv::nodes::trigger

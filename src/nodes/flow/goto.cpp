// The go-to and label nodes.
#include "nodes/flow/goto.h"

#include "messaging/subject.h"
#include "nodes/flow/labels.h"
#include "nodes/flow/pass.h"
#include "runtime/handler.h"

namespace kv::nodes::flow {

// Joins go-to nodes to labels through the shared label table and bus subscriptions.
// GotoNode::Create enters the go-to under each label id; LabelNode::Started later reads that list
// and subscribes, so go-to nodes must be created first. Message handling itself is the same
// pass-through for both, differing in the error code.
runtime::Outcome<runtime::Output> GotoNode::OnMessage(const runtime::Context&, std::string_view msg) {
  return PassThrough(config_.Common, "Core.Triggers.Goto.ErrOnMessage", msg);
}

runtime::Outcome<runtime::Output> LabelNode::OnMessage(const runtime::Context&, std::string_view msg) {
  return PassThrough(config_.Common, "Core.Triggers.Label.ErrOnMessage", msg);
}

runtime::Outcome<> LabelNode::OnClose(const runtime::Context&) {
  std::vector<std::shared_ptr<messaging::Subscription>> subs;
  {
    // The list is taken under the lock and unsubscribed outside it, so mu_ is not held during bus
    // calls and a second close finds nothing to end.
    std::lock_guard lock(mu_);
    subs.swap(subscriptions_);
  }
  for (auto& s : subs) (void)s->Unsubscribe();
  if (!subs.empty()) ClearLabels();
  return {};
}

void LabelNode::AddSubscription(std::shared_ptr<messaging::Subscription> sub) {
  std::lock_guard lock(mu_);
  subscriptions_.push_back(std::move(sub));
}

runtime::Outcome<std::shared_ptr<GotoNode>> GotoNode::Create(GotoConfig config) {
  // The ids are read before config is moved into the node below.
  for (const auto& id : config.OptNodes.Ids) AddGoto(id, config.Common.Guid);
  return std::make_shared<GotoNode>(std::move(config));
}

runtime::Outcome<> LabelNode::Started(const std::shared_ptr<LabelNode>& node,
                                      const std::shared_ptr<runtime::NodeHandler>& handler,
                                      const runtime::Context&) {
  // GotosOf returns a copy, so the table's lock is not held while subscribing.
  for (const std::string& goto_id : GotosOf(node->config_.Common.Guid)) {
    if (!messaging::ValidNodeId(goto_id))
      return runtime::Failed("Core.Flow.Label.ErrSubscribe", "nats: invalid subject");
    auto sub = messaging::Subscribe(goto_id + ".OnMessage", handler->Callback());
    if (!sub) return runtime::Failed("Core.Flow.Label.ErrSubscribe", sub.error().text);
    // The node keeps each subscription at once, so OnClose can also end those made before a later
    // failure.
    node->AddSubscription(std::move(*sub));
  }
  return {};
}

}  // namespace kv::nodes::flow

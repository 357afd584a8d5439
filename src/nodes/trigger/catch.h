// The "catch" node type: watches a set of nodes (listed by id, or every node of its own scope) and, when a
// watched node fails, sends the failed node's input message with its "error" object down its own wires.
// The ids it watches are entered in the run's set of caught nodes, which takes their errors away from the
// default handling (passing up to the enclosing subflow, or "terminate" at the top level).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "messaging/conn.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::trigger {

struct CatchInfo {
  std::vector<std::string> Ids;  // the watched node ids
  bool All = false;              // watch every node of the catch node's scope; Ids is then not used
};
KV_JSON_RECORD(CatchInfo, KV_NAMED(Ids, "ids"), KV_NAMED(All, "all"))

struct CatchConfig {
  runtime::CommonProperties Common;
  CatchInfo OptNodes;
};
KV_JSON_RECORD(CatchConfig, KV_EMBED(Common), KV_FIELD(OptNodes))

// Each error subscription is delivered on its own task, so OnMessage may run on several at once; it keeps
// no state.
class CatchNode : public runtime::Node {
 public:
  using Record = CatchConfig;
  explicit CatchNode(CatchConfig config) : config_(std::move(config)) {}
  static runtime::NodeCodes Codes() { return {.create = "Core.Triggers.Catch.ErrOnCreate"}; }
  // Once the node is created, for each watched id in order subscribes "Error.<id>" with the node's handler
  // and enters the id in the set of caught nodes. With "all" the ids are those of the flow's nodes of the
  // catch node's scope (the main flow's for an empty scope), the catch node itself included. The first id
  // that cannot be subscribed (an empty id, or one that is not a plain token and would make the subject a
  // wildcard) ends this with "Core.Triggers.Catch.ErrSubscribe"; what was made before it stays.
  static runtime::Outcome<> Started(const std::shared_ptr<CatchNode>& node,
                                    const std::shared_ptr<runtime::NodeHandler>& handler,
                                    const runtime::Context& ctx);
  // Ends the error subscriptions (errors ignored). The ids stay in the run's set of caught nodes.
  runtime::Outcome<> OnClose(const runtime::Context& ctx) override;
  // Waits DelayBefore (before decoding), decodes the error data ("Core.Triggers.Catch.ErrOnMessage"
  // "Message parse error", also with ContinueOnError), and returns its "payload" member as JSON on port 0
  // (the text null when there is none), after DelayAfter.
  runtime::Outcome<runtime::Output> OnMessage(const runtime::Context& ctx, std::string_view msg) override;
  void AddSubscription(std::shared_ptr<messaging::Subscription> sub);

 private:
  CatchConfig config_;
  std::mutex mu_;
  std::vector<std::shared_ptr<messaging::Subscription>> subscriptions_;
};

}  // namespace kv::nodes::trigger

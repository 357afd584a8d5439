// "Core.Flow.GoTo" and "Core.Flow.Label": a go-to node makes the flow continue at the label nodes it names.
// Each label subscribes, at creation, the subjects of the go-to nodes that name it, so a message sent to a
// go-to reaches the go-to itself and every such label; each passes it on along its own wires.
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

namespace kv::nodes::flow {

struct GotoInfo {
  std::vector<std::string> Ids;  // the label node ids to continue at
};
KV_JSON_RECORD(GotoInfo, KV_NAMED(Ids, "ids"))

struct GotoConfig {
  runtime::CommonProperties Common;
  GotoInfo OptNodes;
};
KV_JSON_RECORD(GotoConfig, KV_EMBED(Common), KV_FIELD(OptNodes))

struct LabelConfig {
  runtime::CommonProperties Common;
};
KV_JSON_RECORD(LabelConfig, KV_EMBED(Common))

class GotoNode : public runtime::Node {
 public:
  using Record = GotoConfig;
  explicit GotoNode(GotoConfig config) : config_(std::move(config)) {}
  // A configuration that does not decode: "Core.Triggers.Goto.ErrOnCreate" "Config parse error".
  static runtime::NodeCodes Codes() { return {.create = "Core.Triggers.Goto.ErrOnCreate"}; }
  // Enters the go-to's id under every label id it names (in order), before the node is created.
  static runtime::Outcome<std::shared_ptr<GotoNode>> Create(GotoConfig config);
  runtime::Outcome<> OnClose(const runtime::Context&) override { return {}; }
  runtime::Outcome<runtime::Output> OnMessage(const runtime::Context& ctx, std::string_view msg) override;

 private:
  GotoConfig config_;
};

// May handle messages of several go-to nodes at once; keeps no state that this could disturb.
class LabelNode : public runtime::Node {
 public:
  using Record = LabelConfig;
  explicit LabelNode(LabelConfig config) : config_(std::move(config)) {}
  static runtime::NodeCodes Codes() { return {.create = "Core.Triggers.Label.ErrOnCreate"}; }
  // Once the node is created, subscribes "<goto id>.OnMessage" with its handler for each go-to listed under
  // the label's id. The first failure ("Core.Flow.Label.ErrSubscribe") ends the subscribing; those made
  // before it stay. A go-to id that is not one plain token fails that way too, so no wildcard is ever
  // subscribed.
  static runtime::Outcome<> Started(const std::shared_ptr<LabelNode>& node,
                                    const std::shared_ptr<runtime::NodeHandler>& handler,
                                    const runtime::Context& ctx);
  // Ends its subscriptions; when it had any, also empties the label table.
  runtime::Outcome<> OnClose(const runtime::Context& ctx) override;
  runtime::Outcome<runtime::Output> OnMessage(const runtime::Context& ctx, std::string_view msg) override;
  void AddSubscription(std::shared_ptr<messaging::Subscription> sub);

 private:
  LabelConfig config_;
  std::mutex mu_;
  std::vector<std::shared_ptr<messaging::Subscription>> subscriptions_;
};

}  // namespace kv::nodes::flow

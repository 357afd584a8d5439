// "flow-subflow": a subflow used as one node. Its input goes to the subflow's begin nodes; on the first
// message of a run the subflow's end nodes take over the subflow node's output ports (what reaches an end
// node leaves by the port it feeds, and also along the end node's own wires); and errors that no
// catch node covers climb from inside the subflow through it ("Error.<id>") to the enclosing subflow or,
// at the top level, end as a "terminate" event for the subflow node.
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

struct SubFlowConfig {
  runtime::CommonProperties Common;
};
KV_JSON_RECORD(SubFlowConfig, KV_EMBED(Common))

// The keys of the cached subflow file that the subflow node reads.
struct SubflowFileNode {
  std::string Id;
  std::string Type;
  std::int64_t SfPort = 0;  // the subflow node's output port an end node feeds
};
KV_JSON_RECORD(SubflowFileNode, KV_NAMED(Id, "id"), KV_NAMED(Type, "type"), KV_NAMED(SfPort, "sfPort"))

struct SubflowFile {
  std::vector<SubflowFileNode> Nodes;
};
KV_JSON_RECORD(SubflowFile, KV_NAMED(Nodes, "nodes"))

// <cache root>/flows/<current flow id>/subflows/<guid>.flow, the flow id as ctx gives it; fails without a
// flow id, for a guid that is not one plain token, and when the home folder cannot be found.
Result<std::string> SubflowPath(const runtime::Context& ctx, std::string_view guid);

// Handles one error data message that arrived on "Error.<guid>" of a subflow node with the given scope.
// Nothing when a catch node covers the subflow node (as ctx tells), the data does not decompress, or the
// error is the subflow node's own (its source id is guid: the node handler reported it already); otherwise,
// inside another subflow, the data goes on unchanged to "Error.<scope>" with the "error" event for that
// scope, and at the top level the "terminate" event for guid carries the data's "payload"."error" as JSON.
void HandleSubflowError(const runtime::Context& ctx, const std::string& guid, const std::string& scope,
                        std::string_view data);

class SubFlowNode : public runtime::Worker<SubFlowNode, SubFlowConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return {.create = "Core.Flow.SubFlow.ErrOnCreate",
            .pipeline = {.parse_code = "Core.Flow.SubFlow.OnMessage",
                         .encode_code = "Core.Flow.SubFlow.ErrOnMessage"}};
  }
  // Subscribes "Error.<guid>" once the node is created; a failed subscription
  // ("Core.Flow.Subflow.ErrSubscribe") leaves the node created.
  static runtime::Outcome<> Started(const std::shared_ptr<SubFlowNode>& node,
                                    const std::shared_ptr<runtime::NodeHandler>& handler,
                                    const runtime::Context& ctx);
  // Ends every subscription the node made.
  runtime::Outcome<> OnClose(const runtime::Context& ctx) override;
  void AddSubscription(std::shared_ptr<messaging::Subscription> sub);

 protected:
  // Connects the subflow with the message; no output of its own (its ports are emptied once connected).
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<messaging::Subscription>> subscriptions_;
};

}  // namespace kv::nodes::flow

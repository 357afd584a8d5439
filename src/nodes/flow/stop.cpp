// The flow-stop node's behaviour.
#include "nodes/flow/stop.h"

namespace kv::nodes::flow {

// Stops the flow through the context, whatever the message holds, then replies that the input
// passes on.
runtime::Outcome<runtime::Reply> StopNode::Work(const runtime::Context& ctx, std::string_view,
                                                nlohmann::json&) {
  ctx.StopFlow();
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::flow

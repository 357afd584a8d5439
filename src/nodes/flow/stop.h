// "flow-stop": stops the running flow as the cloud's "stop" command does (the runtime's stop, then the
// plug-ins are forgotten).
#pragma once

#include "json/decode.h"
#include "runtime/worker.h"

namespace kv::nodes::flow {

struct StopConfig {
  runtime::CommonProperties Common;
};
KV_JSON_RECORD(StopConfig, KV_EMBED(Common))

// No output; since the stop empties the wire table the input goes nowhere. When no flow runs any more the
// runtime's stop does nothing, and the plug-ins are reset all the same.
class StopNode : public runtime::Worker<StopNode, StopConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Flow.Stop.ErrOnCreate", "Core.Flow.Stop.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::flow

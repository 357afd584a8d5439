// The "debug" node type: sends the message, one value of it, or a variable to the cloud as a "debug"
// event, and on request also prints it on standard output.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::programming {

struct DebugConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> OptDebugData;  // what is shown; absent: the whole message
  bool OptActive = false;                    // an inactive node only passes messages on
  bool OptSysConsole = false;                // also print the shown data on standard output
};
KV_JSON_RECORD(DebugConfig, KV_EMBED(Common), KV_FIELD(OptDebugData), KV_FIELD(OptActive),
               KV_FIELD(OptSysConsole))

// Output: nothing when inactive (the input passes on, no delays, no event); otherwise the shown data as JSON.
// Failures: "Core.Programming.Debug.OnMessage" "Message parse error" (even with ContinueOnError, and also
// when inactive); what cannot be shown, after DelayBefore (dropped with ContinueOnError).
class DebugNode : public runtime::Worker<DebugNode, DebugConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes();

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  // The shown data for a message whose id is `id`: the decoded message itself, or {"id", <key>: value}.
  runtime::Outcome<nlohmann::json> Shown(std::string_view raw, std::string_view id,
                                         nlohmann::json decoded) const;
};

}  // namespace kv::nodes::programming

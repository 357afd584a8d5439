// The "switch" node type: evaluates its conditions, in a fresh interpreter per message, and sends the
// message to the port of every condition that holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::programming {

struct SwitchConfig {
  runtime::CommonProperties Common;        // its Scope is the id of the subflow that holds the node
  std::vector<std::string> OptConditions;  // one script expression per output port, in port order
};
KV_JSON_RECORD(SwitchConfig, KV_EMBED(Common), KV_FIELD(OptConditions))

// Conditions run in order as global code; each sees `msg` (the parsed message, which it may change),
// `global.get(name)` and `flow.get(name)`. The output has one entry per condition: the message as the
// conditions left it where the condition gave true, absent otherwise (so nothing at all when none held).
// A condition that gives anything but a boolean (1, "yes", undefined) is an internal fault, not a match.
// Failures ("Core.Programming.Switch.NoCondition", ".EmptyCondition", "Programming.Switch.Eval",
// "Programming.Switch.Eval.Value") are dropped with ContinueOnError; a message that is not a JSON object
// ("Core.Programming.Switch.OnMessage" "Message parse error") never is. Conditions have no time limit of
// their own: a condition running when the flow stops ends then.
class SwitchNode : public runtime::Worker<SwitchNode, SwitchConfig> {
 public:
  explicit SwitchNode(SwitchConfig config);
  static runtime::NodeCodes Codes();

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  std::vector<std::string> conditions_;
};

}  // namespace kv::nodes::programming

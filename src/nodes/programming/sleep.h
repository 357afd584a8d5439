// The "sleep" node type: holds a message for a whole number of seconds and passes it on untouched.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::programming {

struct SleepConfig {
  runtime::CommonProperties Common;
  float OptDuration = 0;  // seconds; the fraction is dropped
};
KV_JSON_RECORD(SleepConfig, KV_EMBED(Common), KV_FIELD(OptDuration))

// Never decodes the message and never fails: a message that is not JSON passes through as it came.
// DelayBefore and DelayAfter are not used. The sleep ends early when the flow stops.
class SleepNode : public runtime::Worker<SleepNode, SleepConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    auto codes = runtime::NodeCodes::Of("Core.Programming.Sleep");
    codes.pipeline.wait_before = false;
    return codes;
  }

 protected:
  std::optional<nlohmann::json> Decode(std::string_view) override { return nlohmann::json(); }
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::programming

// The "sleep" node type: holds a message for a whole number of seconds and passes it on untouched.
#pragma once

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
class SleepNode : public runtime::Node {
 public:
  explicit SleepNode(SleepConfig config) : config_(std::move(config)) {}
  runtime::Outcome<> OnClose(const runtime::Context&) override { return {}; }
  runtime::Outcome<runtime::Output> OnMessage(const runtime::Context& ctx, std::string_view msg) override;

 private:
  SleepConfig config_;
};

class SleepNodeFactory : public runtime::RecordFactory<SleepNode, SleepConfig> {
 public:
  SleepNodeFactory() : RecordFactory("Core.Programming.Sleep.ErrOnCreate") {}
};

}  // namespace kv::nodes::programming

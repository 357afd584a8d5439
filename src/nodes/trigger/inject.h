// The "inject" node type: starts one message shortly after the flow starts (once mode), or one message
// every OptRepeat seconds from creation, and fills each with its payload.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::trigger {

struct InjectConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InPayload;   // the value put into each message
  std::optional<runtime::Var> OutPayload;  // where it goes
  std::int64_t OptRepeat = 0;              // seconds between messages when not in once mode
  bool OptOnce = false;
  float OptOnceDelay = 0;  // seconds after the flow starts, in once mode
};
KV_JSON_RECORD(InjectConfig, KV_EMBED(Common), KV_FIELD(InPayload), KV_FIELD(OutPayload), KV_FIELD(OptRepeat),
               KV_FIELD(OptOnce), KV_FIELD(OptOnceDelay))

// Reads InPayload and writes it to OutPayload; the repeater thread starts the messages.
class InjectNode : public runtime::Worker<InjectNode, InjectConfig> {
 public:
  using Worker::Worker;
  ~InjectNode() override;  // ends the repeater and waits for it
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Triggers.Inject.ErrOnCreate", "Core.Triggers.Inject.ErrOnMessage");
  }
  // A repeat period below one second outside once mode is refused ("Core.Triggers.Inject.ErrRepeat",
  // "invalid repeat period"), so no node is made that could never tick.
  static runtime::Outcome<> Validate(const InjectConfig& config);
  // Starts the repeater once the node is subscribed.
  static runtime::Outcome<> Started(const std::shared_ptr<InjectNode>& node,
                                    const std::shared_ptr<runtime::NodeHandler>& handler,
                                    const runtime::Context& ctx);

  // Starts the repeater thread (Started calls it after CreateNode).
  void StartRepeater();
  // Signals the repeater to end; never blocks, also after a once-mode repeater has ended.
  runtime::Outcome<> OnClose(const runtime::Context&) override;

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  std::stop_source close_;
  std::thread repeater_;
};

}  // namespace kv::nodes::trigger

// The timer node's behaviour: the payload it adds to each started message, and its close.
#include "nodes/trigger/timer.h"

#include "runtime/value.h"

namespace kv::nodes::trigger {

// The scheduler is made here but stays idle: Create adds the job and starts it, so a node
// constructed directly starts no messages by itself.
TimerNode::TimerNode(TimerConfig config)
    : Worker(std::move(config)), scheduler_(std::make_unique<Scheduler>()) {}

runtime::Outcome<> TimerNode::OnClose(const runtime::Context&) {
  scheduler_->Stop();
  return {};
}

runtime::Outcome<runtime::Reply> TimerNode::Work(const runtime::Context&, std::string_view raw,
                                                 nlohmann::json& msg) {
  auto value = runtime::GetInterfaceValue(raw, config_.InPayload);
  if (!value) return std::unexpected(std::move(value).error());
  // An empty string is refused, while null passes and is written out as null. The type test has to
  // come first, because get_ref throws when the value is not a string.
  if (value->is_string() && value->get_ref<const std::string&>().empty()) {
    return runtime::Failed("Core.Triggers.Timer.ErrInPayload", "Input payload is empty");
  }
  // The value is moved into the message here, so it must not be read after this call.
  if (auto w = runtime::SetInterfaceValue(msg, config_.OutPayload, std::move(*value)); !w) {
    return std::unexpected(std::move(w).error());
  }
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::trigger

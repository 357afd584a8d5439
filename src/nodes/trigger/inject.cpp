// The inject node's behaviour: the repeater thread that starts messages, and the payload it adds.
#include "nodes/trigger/inject.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "json/text_value.h"
#include "runtime/handler.h"
#include "runtime/runstate.h"
#include "runtime/value.h"
#include "utils/id.h"

namespace kv::nodes::trigger {

namespace {

// Waits until `until` or until stop is requested; true when the time came.
bool WaitUntil(std::stop_token stop, std::chrono::steady_clock::time_point until) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_until(lock, stop, until, [] { return false; }) && !stop.stop_requested();
}

void Emit(const std::string& guid) { (void)runtime::EmitInput(guid, nlohmann::json{{"id", utils::NewId()}}); }

// Once mode: wait for the flow to run, then OptOnceDelay, then one message.
void RunOnce(std::stop_token stop, std::string guid, float delay) {
  if (!kv::runtime::WaitUntilRunning(stop)) return;
  if (!WaitUntil(stop, std::chrono::steady_clock::now() + runtime::DelayMillis(delay))) return;
  Emit(guid);
}

// Repeat mode: a message every period from creation, whether or not the flow runs yet. Ticks are planned
// from the start, so the period does not drift; ticks missed while a start was slow are dropped.
void RunRepeat(std::stop_token stop, std::string guid, std::int64_t period_seconds) {
  // Beyond 30 years nothing will tick anyway; the bound keeps the clock arithmetic from overflowing.
  const std::chrono::seconds period(std::min<std::int64_t>(period_seconds, 30LL * 366 * 24 * 3600));
  auto next = std::chrono::steady_clock::now() + period;
  while (WaitUntil(stop, next)) {
    Emit(guid);
    const auto now = std::chrono::steady_clock::now();
    next += period;
    while (next <= now) next += period;
  }
}

}  // namespace

InjectNode::~InjectNode() {
  close_.request_stop();
  if (repeater_.joinable()) repeater_.join();
}

void InjectNode::StartRepeater() {
  // The thread holds copies of what it needs, never the node, so the node can go away while it runs.
  // It works for the node's flow: once that has stopped, ticks before the close notice send nothing.
  std::stop_token stop = close_.get_token();
  const std::uint64_t flow = runtime::CurrentFlow();
  if (config_.OptOnce) {
    repeater_ = std::thread([stop, flow, guid = config_.Common.Guid, delay = config_.OptOnceDelay] {
      runtime::FlowScope scope(flow);
      RunOnce(stop, guid, delay);
    });
    return;
  }
  repeater_ = std::thread([stop, flow, guid = config_.Common.Guid, period = config_.OptRepeat] {
    runtime::FlowScope scope(flow);
    RunRepeat(stop, guid, period);
  });
}

runtime::Outcome<> InjectNode::OnClose(const runtime::Context&) {
  close_.request_stop();
  return {};
}

runtime::Outcome<runtime::Reply> InjectNode::Work(const runtime::Context&, std::string_view raw,
                                                  nlohmann::json& msg) {
  // A variable's value that goes into the message is put there as its text, which the encode writes as it
  // is: the same message, without copying the value into it only to write it and free the copy.
  if (config_.OutPayload && config_.OutPayload->Scope == "Message") {
    if (auto text = runtime::GetInterfaceValueText(config_.InPayload)) {
      if (*text == "null")
        return runtime::Failed("Core.Triggers.Inject.ErrInPayload", "Input payload is empty");
      if (auto w = runtime::SetInterfaceValue(msg, config_.OutPayload, json::JsonText(*text)); !w) {
        return std::unexpected(std::move(w).error());
      }
      return runtime::Reply::Encode();
    }
  }
  auto value = runtime::GetInterfaceValue(raw, config_.InPayload);
  if (!value) return std::unexpected(std::move(value).error());
  if (value->is_null()) return runtime::Failed("Core.Triggers.Inject.ErrInPayload", "Input payload is empty");
  if (auto w = runtime::SetInterfaceValue(msg, config_.OutPayload, std::move(*value)); !w) {
    return std::unexpected(std::move(w).error());
  }
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::trigger

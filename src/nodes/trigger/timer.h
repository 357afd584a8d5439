// The "timer" node type: starts a message at every point of a calendar schedule given field by field
// (second, minute, hour, day of month, month, day of week), in local time.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "nodes/trigger/scheduler.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::trigger {

struct TimerConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InPayload;
  std::optional<runtime::Var> OutPayload;
  // Second, minute, hour 0..; -1 every value. Day 1-31, 0 every day, -1 "?". Month 1-12, 0 every month.
  // Week day 0-6 (Sunday 0), -1 every day, -2 "?".
  std::int64_t OptSecond = 0;
  std::optional<std::int64_t> OptMinute;  // a configuration without a minute is refused; 0 is minute :00
  std::int64_t OptHour = 0;
  std::int64_t OptDay = 0;
  std::int64_t OptMonth = 0;
  std::int64_t OptWeekDay = 0;
};
KV_JSON_RECORD(TimerConfig, KV_EMBED(Common), KV_FIELD(InPayload), KV_FIELD(OutPayload), KV_FIELD(OptSecond),
               KV_FIELD(OptMinute), KV_FIELD(OptHour), KV_FIELD(OptDay), KV_FIELD(OptMonth),
               KV_FIELD(OptWeekDay))

// The schedule text "s m h dom mon dow" (each a number, "*" or "?"), or the error of the first bad field in
// that order: "Core.Triggers.Timer.ErrSecond" "invalid second", ...ErrMinute "invalid minute" (or "Minute is
// empty" when there is none), ...ErrHour, ...ErrDay, ...ErrMonth, ...ErrDayOfWeek "invalid day of week".
runtime::Outcome<std::string> CronSpec(const TimerConfig& config);

// Reads InPayload and writes it to OutPayload; the scheduler starts the messages.
class TimerNode : public runtime::Worker<TimerNode, TimerConfig> {
 public:
  explicit TimerNode(TimerConfig config);
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Triggers.Timer.ErrOnCreate", "Core.Triggers.Timer.ErrOnMessage");
  }
  // Builds the record's schedule and starts its scheduler before the node is created; a bad field fails
  // the creation, so the node is not made (no subscription, no schedule).
  static runtime::Outcome<std::shared_ptr<TimerNode>> Create(TimerConfig config);

  Scheduler& scheduler() { return *scheduler_; }
  // Stops the scheduler: no further start, and starts still waiting for the flow end.
  runtime::Outcome<> OnClose(const runtime::Context&) override;

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  std::unique_ptr<Scheduler> scheduler_;
};

}  // namespace kv::nodes::trigger

// Creating timer nodes: build the schedule text once, schedule the start job, then the node is created.
#include <memory>
#include <string>

#include "nodes/trigger/timer.h"
#include "runtime/handler.h"
#include "runtime/runstate.h"
#include "utils/id.h"

namespace kv::nodes::trigger {

namespace {

// The rule for one schedule field: numbers from lo to hi are written as they are, while `every`
// and `any` are marker values that lie outside that range. An empty marker means the field has no
// such form, so "?" can come from the day and the week day alone.
struct TimerFieldRule {
  std::int64_t lo, hi;
  std::optional<std::int64_t> every, any;  // the values written "*" and "?"
  const char* code;
  const char* message;
};

constexpr TimerFieldRule kSecond{0, 59, -1, std::nullopt, "Core.Triggers.Timer.ErrSecond", "invalid second"};
constexpr TimerFieldRule kMinute{0, 59, -1, std::nullopt, "Core.Triggers.Timer.ErrMinute", "invalid minute"};
constexpr TimerFieldRule kHour{0, 23, -1, std::nullopt, "Core.Triggers.Timer.ErrHour", "invalid hour"};
// Zero is free as a marker because days count from 1. In the second, minute and hour rules 0 is a
// real value, so "*" is -1 there, the number that means "?" here.
constexpr TimerFieldRule kDay{1, 31, 0, -1, "Core.Triggers.Timer.ErrDay", "invalid day"};
constexpr TimerFieldRule kMonth{1, 12, 0, std::nullopt, "Core.Triggers.Timer.ErrMonth", "invalid month"};
constexpr TimerFieldRule kWeekDay{0, 6, -1, -2, "Core.Triggers.Timer.ErrDayOfWeek", "invalid day of week"};

// Markers are compared before the range, which would otherwise refuse them. With kWeekDay, -1
// gives "*", -2 gives "?", 6 gives "6", and 7 fails with "invalid day of week".
runtime::Outcome<std::string> Field(const TimerFieldRule& rule, std::int64_t v) {
  if (rule.every && v == *rule.every) return "*";
  if (rule.any && v == *rule.any) return "?";
  if (v < rule.lo || v > rule.hi) return runtime::Failed(rule.code, rule.message);
  return std::to_string(v);
}

}  // namespace

runtime::Outcome<std::string> CronSpec(const TimerConfig& c) {
  std::string spec;
  // Appends one field, with a space before it unless the text is still empty, so fields are
  // separated by single spaces as the scheduler's parser expects.
  auto add = [&](const TimerFieldRule& rule, std::int64_t v) -> runtime::Outcome<> {
    auto f = Field(rule, v);
    if (!f) return std::unexpected(std::move(f).error());
    if (!spec.empty()) spec += ' ';
    spec += *f;
    return {};
  };
  if (auto r = add(kSecond, c.OptSecond); !r) return std::unexpected(r.error());
  // The place of this check keeps the error order: a second of 60 with no minute reports the
  // second, and no minute with an hour of 24 reports the minute. It also guards the dereference on
  // the next line.
  if (!c.OptMinute) return runtime::Failed(kMinute.code, "Minute is empty");
  if (auto r = add(kMinute, *c.OptMinute); !r) return std::unexpected(r.error());
  if (auto r = add(kHour, c.OptHour); !r) return std::unexpected(r.error());
  if (auto r = add(kDay, c.OptDay); !r) return std::unexpected(r.error());
  if (auto r = add(kMonth, c.OptMonth); !r) return std::unexpected(r.error());
  if (auto r = add(kWeekDay, c.OptWeekDay); !r) return std::unexpected(r.error());
  return spec;
}

runtime::Outcome<std::shared_ptr<TimerNode>> TimerNode::Create(TimerConfig config) {
  auto spec = CronSpec(config);
  if (!spec) return std::unexpected(std::move(spec).error());
  // Copied out before config is moved into the node, because the job still needs the id
  // afterwards.
  std::string guid = config.Common.Guid;
  auto node = std::make_shared<TimerNode>(std::move(config));
  // The job holds the node's id only, never the node; a start that comes before the flow runs waits for it.
  auto job = [guid = std::move(guid)](std::stop_token stop) {
    if (!kv::runtime::WaitUntilRunning(stop)) return;
    (void)runtime::EmitInput(guid, nlohmann::json{{"id", utils::NewId()}});
  };
  if (auto added = node->scheduler().Add(*spec, job); !added) {
    return runtime::Failed("Core.Triggers.Timer.ErrOnCreate", added.error().text);
  }
  // Started last, once the job has been accepted; on either failure above, no timer thread has
  // been started.
  node->scheduler().Start();
  return node;
}

}  // namespace kv::nodes::trigger

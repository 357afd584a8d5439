// The element wait: a poll at each 150 ms tick after the start (none at time zero), the time-out checked
// first at every tick, a tick that a slow poll overran taken at once and the cadence resumed after it.
// The polls run on the node's own task; a flow stop or OnClose ends the wait as cancelled.
#include "nodes/browser/wait_element.h"

#include <algorithm>

#include "nodes/browser/selector.h"
#include "nodes/browser/tables.h"
#include "runtime/runstate.h"
#include "runtime/value.h"

namespace kv::nodes::browser {

using Clock = std::chrono::steady_clock;

runtime::Outcome<> WaitElementNode::OnClose(const runtime::Context&) {
  cancel_ = true;
  return {};
}

runtime::Outcome<runtime::Reply> WaitElementNode::Work(const runtime::Context&, std::string_view raw,
                                                       nlohmann::json&) {
  const std::string prefix = "Core.Browser.WaitElement";
  auto page = LookupPage(raw, config_.InPageId, prefix);
  if (!page) return std::unexpected(page.error());
  auto selector = runtime::GetStringValue(raw, config_.InSelector);
  if (!selector) return std::unexpected(selector.error());
  if (selector->empty()) return runtime::Failed(prefix + ".ErrSelector", "Selector can not be empty");
  auto timeout = runtime::GetIntValue(raw, config_.OptTimeout);
  if (!timeout) return std::unexpected(timeout.error());
  if (*timeout == 0) return runtime::Failed(prefix + ".ErrNoTimeout", "Timeout can not be empty");
  if (config_.OptCondition == "_")
    return runtime::Failed(prefix + ".ErrNoCondition", "Condition is not selected");

  cancel_ = false;
  const std::int64_t max_seconds = 366LL * 24 * 3600;
  const auto limit = std::chrono::seconds(std::clamp<std::int64_t>(*timeout, -1, max_seconds));
  const auto start = Clock::now();
  auto next_tick = start + kPeriod;
  bool seen = false;
  while (true) {
    auto now = Clock::now();
    if (now < next_tick && !runtime::SleepFor(std::chrono::ceil<std::chrono::milliseconds>(next_tick - now)))
      cancel_ = true;  // the flow stopped
    if (cancel_) return runtime::Failed(prefix + ".ErrFailed", "Wait element failed");
    now = Clock::now();
    if (now - start > limit) return runtime::Failed(prefix + ".ErrTimeout", "Wait element timed out");
    auto locator = ToLocator(config_.InSelectorType, *selector, false);
    if (!locator) return runtime::Failed(prefix + ".ErrSelectorType", "Undefined SelectorType!");

    auto element = FindOne(**page, *locator);
    bool found = element.has_value();
    bool visible = found && (*page)->CssValue(*element, "display").value_or("") != "none";
    seen = seen || found;
    const auto& c = config_.OptCondition;
    if ((c == "to-appear" && found) || (c == "to-disappear" && !visible) ||
        (c == "appear-and-disappear" && seen && !visible))
      return runtime::Reply::PassOn();

    // The next tick on the grid after the last one; when the poll overran ticks, one of them is taken now.
    auto after = Clock::now();
    next_tick += kPeriod;
    if (after >= next_tick) {
      auto missed = (after - next_tick) / kPeriod;
      next_tick += missed * kPeriod;
    }
  }
}

}  // namespace kv::nodes::browser

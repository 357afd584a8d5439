// browser-wait-element: holds a message until an element of a page appears, disappears, or appears and
// then disappears, polling the page every 150 ms, or until the time-out passes.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::browser {

struct WaitElementConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InPageId;
  std::string InSelectorType;
  std::optional<runtime::Var> InSelector;
  std::string OptCondition;  // "to-appear", "to-disappear", "appear-and-disappear"; "_" none chosen
  std::optional<runtime::Var> OptTimeout;  // whole seconds
};
KV_JSON_RECORD(WaitElementConfig, KV_EMBED(Common), KV_FIELD(InPageId), KV_FIELD(InSelectorType),
               KV_FIELD(InSelector), KV_FIELD(OptCondition), KV_FIELD(OptTimeout))

class WaitElementNode : public runtime::Worker<WaitElementNode, WaitElementConfig> {
 public:
  static constexpr std::chrono::milliseconds kPeriod{150};

  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Browser.WaitElement.ErrOnCreate",
                                     "Core.Browser.WaitElement.ErrOnMessage");
  }
  // Cancels a running wait (it then fails with "Wait element failed"); returns at once.
  runtime::Outcome<> OnClose(const runtime::Context&) override;

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  std::atomic<bool> cancel_{false};
};

}  // namespace kv::nodes::browser

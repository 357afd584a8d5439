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

class WaitElementNode : public runtime::WorkerNode {
 public:
  static constexpr std::chrono::milliseconds kPeriod{150};

  explicit WaitElementNode(WaitElementConfig c)
      : WorkerNode(c.Common, "Core.Browser.WaitElement.ErrOnMessage",
                   "Core.Browser.WaitElement.ErrOnMessage"),
        config_(std::move(c)) {}
  // Cancels a running wait (it then fails with "Wait element failed"); returns at once.
  runtime::Outcome<> OnClose(const runtime::Context&) override;

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;

 private:
  WaitElementConfig config_;
  std::atomic<bool> cancel_{false};
};

class WaitElementNodeFactory : public runtime::RecordFactory<WaitElementNode, WaitElementConfig> {
 public:
  WaitElementNodeFactory() : RecordFactory("Core.Browser.WaitElement.ErrOnCreate") {}
};

}  // namespace kv::nodes::browser

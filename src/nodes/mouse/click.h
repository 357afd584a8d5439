// The "mouse-click" node type: clicks, double-clicks, presses or releases a button at a point, optionally
// with a modifier key held around it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::mouse {

struct ClickConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InX;  // the point, whole pixels; 0 and 0 is where the pointer is
  std::optional<runtime::Var> InY;
  std::string OptButtonType;   // "left", "right" or "center"
  std::string OptClickType;    // "single-click", "double-click", "press-down" or "press-release"
  std::string OptKeyModifier;  // a key name held around the click; empty or unknown holds nothing
};
KV_JSON_RECORD(ClickConfig, KV_EMBED(Common), KV_FIELD(InX), KV_FIELD(InY), KV_FIELD(OptButtonType),
               KV_FIELD(OptClickType), KV_FIELD(OptKeyModifier))

// Failures, each before anything is pressed or moved unless said: "Core.Mouse.Click.ErrButtonType"
// "Invalid button type" (before X and Y are read); a value reference's own failure; "Core.Mouse.Click.ErrXY"
// "X and Y must be greater than zero" (below zero; zero is accepted); "Core.Mouse.Click.ErrClickType"
// "Invalid click type" (after the modifier key went down and up again); "Core.ErrInternal" with the
// layer's text when the desktop cannot be reached (the modifier key is released first).
class ClickNode : public runtime::Worker<ClickNode, ClickConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Mouse.Click", "Core.Mouse.Click.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::mouse

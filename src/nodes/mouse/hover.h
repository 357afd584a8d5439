// The "mouse-hover" node type: moves the pointer to a point, at once or in a smooth walk.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::mouse {

struct HoverConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InX;  // the point, whole pixels
  std::optional<runtime::Var> InY;
  bool OptSmooth = false;  // walk there instead of jumping
};
KV_JSON_RECORD(HoverConfig, KV_EMBED(Common), KV_FIELD(InX), KV_FIELD(InY), KV_FIELD(OptSmooth))

// The smooth walk's result (stopped at the display's edge) is not a failure; a flow stop ends the walk.
// Negative values are passed on: the pointer ends at the desktop's edge. Failures: the value references'
// own; "Core.ErrInternal" with the layer's text when the desktop cannot be reached.
class HoverNode : public runtime::Worker<HoverNode, HoverConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Mouse.Hover", "Core.Mouse.Hover.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::mouse

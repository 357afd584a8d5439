// The "mouse-drag" node type: drags from the pointer's position by an offset with a button held.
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

struct DragConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InDeltaX;  // the offset from the pointer, whole pixels
  std::optional<runtime::Var> InDeltaY;
  std::string OptButtonType;  // "left", "right", "center"; any other text is the left button
};
KV_JSON_RECORD(DragConfig, KV_EMBED(Common), KV_FIELD(InDeltaX), KV_FIELD(InDeltaY), KV_FIELD(OptButtonType))

// Presses the button where the pointer is, drags to the offset and releases it there. Failures: the value
// references' own; "Core.ErrInternal" with the layer's text when the desktop cannot be reached (a button
// already pressed is released again).
class DragNode : public runtime::Worker<DragNode, DragConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Of("Core.Mouse.Drag", "Core.Mouse.Drag.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::mouse

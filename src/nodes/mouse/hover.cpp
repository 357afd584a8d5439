// The hover node's behaviour.
#include "nodes/mouse/hover.h"

#include "nodes/mouse/layer_error.h"
#include "platform/mouse.h"
#include "runtime/runstate.h"
#include "runtime/value.h"

namespace kv::nodes::mouse {

// Reads both coordinates before moving, so an unreadable Y leaves the pointer where it was. The
// smooth branch hands the walk runtime::SleepForPrecise for its pauses.
runtime::Outcome<runtime::Reply> HoverNode::Work(const runtime::Context&, std::string_view raw,
                                                 nlohmann::json&) {
  auto x = runtime::GetIntValue(raw, config_.InX);
  if (!x) return std::unexpected(std::move(x).error());
  auto y = runtime::GetIntValue(raw, config_.InY);
  if (!y) return std::unexpected(std::move(y).error());
  if (config_.OptSmooth) {
    auto walked = platform::MoveSmooth(*x, *y, 1.0, 3.0, 10, runtime::SleepForPrecise);
    // Only a layer failure counts here; the value a completed call carries is ignored, even if the
    // walk ended short.
    if (!walked) return LayerFailed(walked.error());
    return runtime::Reply::PassOn();
  }
  if (auto moved = platform::Move(*x, *y); !moved) return LayerFailed(moved.error());
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::mouse

// The mouse package's registration list.
#include "nodes/mouse/init.h"

#include <memory>

#include "nodes/mouse/click.h"
#include "nodes/mouse/drag.h"
#include "nodes/mouse/hover.h"
#include "nodes/mouse/scroll.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::mouse {

// Registers a factory for each mouse node under its type name; the order of these calls shows in
// the list of registered types, which the package's test compares exactly.
void Init() {
  runtime::RegisterNode("mouse-click", runtime::MakeFactory<ClickNode>());
  runtime::RegisterNode("mouse-drag", runtime::MakeFactory<DragNode>());
  runtime::RegisterNode("mouse-hover", runtime::MakeFactory<HoverNode>());
  runtime::RegisterNode("mouse-scroll", runtime::MakeFactory<ScrollNode>());
}

}  // namespace kv::nodes::mouse

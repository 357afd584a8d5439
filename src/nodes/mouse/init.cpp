// The mouse package's registration list.
#include "nodes/mouse/init.h"

#include <memory>

#include "nodes/mouse/click.h"
#include "nodes/mouse/drag.h"
#include "nodes/mouse/hover.h"
#include "nodes/mouse/scroll.h"
#include "runtime/node.h"

namespace kv::nodes::mouse {

void Init() {
  runtime::RegisterNode("mouse-click", std::make_shared<ClickNodeFactory>());
  runtime::RegisterNode("mouse-drag", std::make_shared<DragNodeFactory>());
  runtime::RegisterNode("mouse-hover", std::make_shared<HoverNodeFactory>());
  runtime::RegisterNode("mouse-scroll", std::make_shared<ScrollNodeFactory>());
}

}  // namespace kv::nodes::mouse

// The programming package's registration list; a new type of the package is one line here, in its place.
#include "nodes/programming/init.h"

#include <memory>

#include "nodes/programming/debug.h"
#include "nodes/programming/sleep.h"
#include "runtime/node.h"

namespace kv::nodes::programming {

void Init() {
  runtime::RegisterNode("debug", std::make_shared<DebugNodeFactory>());
  runtime::RegisterNode("sleep", std::make_shared<SleepNodeFactory>());
  // Then "function", "switch", "loop" and "Core.Programming.XmlToJson", in that order.
}

}  // namespace kv::nodes::programming

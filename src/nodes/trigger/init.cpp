// The trigger package's registration list; a new type of the package is one line here, in its place.
#include "nodes/trigger/init.h"

#include <memory>

#include "nodes/trigger/catch.h"
#include "nodes/trigger/inject.h"
#include "nodes/trigger/timer.h"
#include "runtime/node.h"

namespace kv::nodes::trigger {

void Init() {
  runtime::RegisterNode("inject", std::make_shared<InjectNodeFactory>());
  runtime::RegisterNode("timer", std::make_shared<TimerNodeFactory>());
  runtime::RegisterNode("catch", std::make_shared<CatchNodeFactory>());
}

}  // namespace kv::nodes::trigger

// The trigger package's registration list; a new type of the package is one line here, in its place.
#include "nodes/trigger/init.h"

#include "nodes/trigger/catch.h"
#include "nodes/trigger/inject.h"
#include "nodes/trigger/timer.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::trigger {

void Init() {
  runtime::RegisterNode("inject", runtime::MakeFactory<InjectNode>());
  runtime::RegisterNode("timer", runtime::MakeFactory<TimerNode>());
  runtime::RegisterNode("catch", runtime::MakeFactory<CatchNode>());
}

}  // namespace kv::nodes::trigger

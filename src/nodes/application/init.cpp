// The application package's registration list.
#include "nodes/application/init.h"

#include <memory>

#include "nodes/application/get_processes.h"
#include "nodes/application/kill_process.h"
#include "nodes/application/start_process.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::application {

// Hands the runtime each of the package's node type names together with a factory for its class.
void Init() {
  // The package's test compares the names in this order, so adding or moving a line means changing
  // it too.
  runtime::RegisterNode("application-start-process", runtime::MakeFactory<StartProcessNode>());
  runtime::RegisterNode("application-kill-process", runtime::MakeFactory<KillProcessNode>());
  runtime::RegisterNode("application-get-processes", runtime::MakeFactory<GetProcsNode>());
}

}  // namespace kv::nodes::application

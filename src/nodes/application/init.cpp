// The application package's registration list.
#include "nodes/application/init.h"

#include <memory>

#include "nodes/application/get_processes.h"
#include "nodes/application/kill_process.h"
#include "nodes/application/start_process.h"
#include "runtime/node.h"

namespace kv::nodes::application {

void Init() {
  runtime::RegisterNode("application-start-process", std::make_shared<StartProcessNodeFactory>());
  runtime::RegisterNode("application-kill-process", std::make_shared<KillProcessNodeFactory>());
  runtime::RegisterNode("application-get-processes", std::make_shared<GetProcsNodeFactory>());
}

}  // namespace kv::nodes::application

// The clipboard package's registration list.
#include "nodes/clipboard/init.h"

#include <memory>

#include "nodes/clipboard/get.h"
#include "nodes/clipboard/set.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::clipboard {

// Adds a factory for each clipboard node type to the runtime's registry; the order of the calls is
// the order RegisteredNodeTypes() reports.
void Init() {
  runtime::RegisterNode("clipboard-get", runtime::MakeFactory<ClipboardGetNode>());
  runtime::RegisterNode("clipboard-set", runtime::MakeFactory<ClipboardSetNode>());
}

}  // namespace kv::nodes::clipboard

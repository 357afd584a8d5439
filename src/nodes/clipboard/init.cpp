// The clipboard package's registration list.
#include "nodes/clipboard/init.h"

#include <memory>

#include "nodes/clipboard/get.h"
#include "nodes/clipboard/set.h"
#include "runtime/node.h"

namespace kv::nodes::clipboard {

void Init() {
  runtime::RegisterNode("clipboard-get", std::make_shared<ClipboardGetNodeFactory>());
  runtime::RegisterNode("clipboard-set", std::make_shared<ClipboardSetNodeFactory>());
}

}  // namespace kv::nodes::clipboard

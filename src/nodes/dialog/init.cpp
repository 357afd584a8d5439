// The dialog package's registration list.
#include "nodes/dialog/init.h"

#include <memory>

#include "nodes/dialog/input_box.h"
#include "nodes/dialog/message_box.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::dialog {

// Binds the two dialog type names to their node factories, message box first, the order the
// package's test expects.
void Init() {
  runtime::RegisterNode("dialog-message-box", runtime::MakeFactory<MessageBoxNode>());
  runtime::RegisterNode("dialog-input-box", runtime::MakeFactory<InputBoxNode>());
}

}  // namespace kv::nodes::dialog

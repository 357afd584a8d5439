// The dialog package's registration list.
#include "nodes/dialog/init.h"

#include <memory>

#include "nodes/dialog/input_box.h"
#include "nodes/dialog/message_box.h"
#include "runtime/node.h"

namespace kv::nodes::dialog {

void Init() {
  runtime::RegisterNode("dialog-message-box", std::make_shared<MessageBoxNodeFactory>());
  runtime::RegisterNode("dialog-input-box", std::make_shared<InputBoxNodeFactory>());
}

}  // namespace kv::nodes::dialog

// The keyboard package's registration list.
#include "nodes/keyboard/init.h"

#include <memory>

#include "nodes/keyboard/send_keys.h"
#include "nodes/keyboard/type_text.h"
#include "runtime/node.h"

namespace kv::nodes::keyboard {

void Init() {
  runtime::RegisterNode("keyboard-sendkeys", std::make_shared<SendKeysNodeFactory>());
  runtime::RegisterNode("keyboard-typetext", std::make_shared<TypeTextNodeFactory>());
}

}  // namespace kv::nodes::keyboard

// The keyboard package's registration list.
#include "nodes/keyboard/init.h"

#include <memory>

#include "nodes/keyboard/send_keys.h"
#include "nodes/keyboard/type_text.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::keyboard {

// Registers the package's two node types, each with a factory for its worker class; the call order
// is the order they are listed in.
void Init() {
  runtime::RegisterNode("keyboard-sendkeys", runtime::MakeFactory<SendKeysNode>());
  runtime::RegisterNode("keyboard-typetext", runtime::MakeFactory<TypeTextNode>());
}

}  // namespace kv::nodes::keyboard

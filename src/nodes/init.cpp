// Registration order of the node library.
#include "nodes/init.h"

#include <memory>

#include "nodes/programming/init.h"
#include "nodes/trigger/init.h"
#include "nodes/vault/get_item.h"
#include "runtime/node.h"

namespace kv::nodes {

void Init() {
  trigger::Init();
  // assistant, application, desktop, csv, keyboard, mouse, image, browser, filesystem, clipboard, dialog and
  // flow register here, in that order, as their packages are built.
  programming::Init();
  // net, excel, ftp, mail, cognitive and ocr register here, in that order, as their packages are built.
  // The vault item type has no package Init of its own; the library registers it last.
  runtime::RegisterNode("vault-get-item", std::make_shared<vault::VaultGetItemNodeFactory>());
}

}  // namespace kv::nodes

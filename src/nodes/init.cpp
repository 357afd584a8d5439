// Registration order of the node library.
#include "nodes/init.h"

#include <memory>

#include "nodes/application/init.h"
#include "nodes/assistant/init.h"
#include "nodes/browser/init.h"
#include "nodes/clipboard/init.h"
#include "nodes/cognitive/init.h"
#include "nodes/csv/init.h"
#include "nodes/desktop/init.h"
#include "nodes/dialog/init.h"
#include "nodes/excel/init.h"
#include "nodes/filesystem/init.h"
#include "nodes/flow/init.h"
#include "nodes/ftp/init.h"
#include "nodes/image/init.h"
#include "nodes/keyboard/init.h"
#include "nodes/mail/init.h"
#include "nodes/mouse/init.h"
#include "nodes/net/init.h"
#include "nodes/ocr/init.h"
#include "nodes/programming/init.h"
#include "nodes/trigger/init.h"
#include "nodes/vault/get_item.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes {

// Runs the package registrations in a fixed sequence and then registers the vault type itself, so
// the runtime's type list follows the order of these calls. That order is observable: the library
// test compares the whole list with a literal one, so a moved, added or removed registration must
// be matched there. Inside a package its own Init sets the order, as in keyboard, where send-keys
// comes before type-text.
void Init() {
  trigger::Init();
  assistant::Init();
  application::Init();
  desktop::Init();
  csv::Init();
  keyboard::Init();
  mouse::Init();
  image::Init();
  browser::Init();
  filesystem::Init();
  clipboard::Init();
  dialog::Init();
  flow::Init();
  programming::Init();
  net::Init();
  excel::Init();
  ftp::Init();
  mail::Init();
  cognitive::Init();
  ocr::Init();
  // The vault item type has no package Init of its own; the library registers it last.
  runtime::RegisterNode("vault-get-item", runtime::MakeFactory<vault::VaultGetItemNode>());
}

}  // namespace kv::nodes

// Registration order of the node library.
#include "nodes/init.h"

#include "nodes/programming/init.h"
#include "nodes/trigger/init.h"

namespace kv::nodes {

void Init() {
  trigger::Init();
  // assistant, application, desktop, csv, keyboard, mouse, image, browser, filesystem, clipboard, dialog and
  // flow register here, in that order, as their packages are built.
  programming::Init();
  // net, excel, ftp, mail, cognitive, ocr, then vault-get-item.
}

}  // namespace kv::nodes

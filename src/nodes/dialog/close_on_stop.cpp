// The dialogs' stop hook.
#include "nodes/dialog/close_on_stop.h"

#include <mutex>

#include "platform/dialog.h"
#include "runtime/runstate.h"

namespace kv::nodes::dialog {

// Adds a single stop hook per process, however many nodes or threads call this.
void CloseDialogsOnStop() {
  static std::once_flag once;
  std::call_once(once, [] { runtime::AddStopHook([] { platform::CloseAllDialogs(); }); });
}

}  // namespace kv::nodes::dialog

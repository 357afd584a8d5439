// Dialogs still open when the flow stops are closed, so no node handler waits on a user who is gone.
#pragma once

namespace kv::nodes::dialog {

// Installs the stop hook that closes every open dialog; only the first call does anything.
void CloseDialogsOnStop();

}  // namespace kv::nodes::dialog

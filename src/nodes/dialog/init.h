// Registration of the dialog node types.
#pragma once

namespace kv::nodes::dialog {

// Registers "dialog-message-box", then "dialog-input-box", with RegisterNode.
void Init();

}  // namespace kv::nodes::dialog

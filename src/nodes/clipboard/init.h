// Registration of the clipboard node types.
#pragma once

namespace kv::nodes::clipboard {

// Registers "clipboard-get", then "clipboard-set", with RegisterNode.
void Init();

}  // namespace kv::nodes::clipboard

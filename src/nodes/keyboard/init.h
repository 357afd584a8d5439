// Registration of the keyboard node types.
#pragma once

namespace kv::nodes::keyboard {

// Registers "keyboard-sendkeys", then "keyboard-typetext".
void Init();

}  // namespace kv::nodes::keyboard

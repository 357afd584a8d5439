// Registration of the mouse node types.
#pragma once

namespace kv::nodes::mouse {

// Registers "mouse-click", "mouse-drag", "mouse-hover", then "mouse-scroll".
void Init();

}  // namespace kv::nodes::mouse

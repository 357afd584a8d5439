// Registration of the desktop node types.
#pragma once

namespace kv::nodes::desktop {

// Registers "desktop-set-text", "desktop-get-text", "desktop-set-selection", "desktop-get-selection",
// "desktop-click-element", "desktop-get-label", "desktop-set-checkbox", "desktop-get-checkbox" and
// "desktop-screenshot", in that order.
void Init();

}  // namespace kv::nodes::desktop

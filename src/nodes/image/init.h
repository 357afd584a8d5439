// Registration of the screen-image node types.
#pragma once

namespace kv::nodes::image {

// Registers "image-capture", "image-find", "image-wait", "image-click", "image-select-copy",
// "image-click-type" and "image-actions", in that order.
void Init();

}  // namespace kv::nodes::image

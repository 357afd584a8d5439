// Registration of the programming node types.
#pragma once

namespace kv::nodes::programming {

// Registers the package's node types with RegisterNode, in their fixed order ("debug", "sleep", ...).
void Init();

}  // namespace kv::nodes::programming

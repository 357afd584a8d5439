// Registration of the trigger node types.
#pragma once

namespace kv::nodes::trigger {

// Registers the package's node types with RegisterNode, in their fixed order ("inject", "timer", ...).
void Init();

}  // namespace kv::nodes::trigger

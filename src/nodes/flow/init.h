// Registration of the flow-control and subflow node types.
#pragma once

namespace kv::nodes::flow {

// Registers the package's node types with RegisterNode, in their fixed order: "flow-log", "flow-stop",
// "flow-subflow", "Core.Flow.Begin", "Core.Flow.End", "Core.Flow.GoTo", "Core.Flow.Label".
void Init();

}  // namespace kv::nodes::flow

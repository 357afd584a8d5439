// The browser package's registration.
#pragma once

namespace kv::nodes::browser {

// Registers the package's 19 node types in their fixed order, and a flow-stop hook that stops every
// browser still running (so none outlives its flow even when a browser-open node was never created).
void Init();

}  // namespace kv::nodes::browser

// Registration of the process node types.
#pragma once

namespace kv::nodes::application {

// Registers "application-start-process", "application-kill-process", then "application-get-processes",
// with RegisterNode.
void Init();

}  // namespace kv::nodes::application

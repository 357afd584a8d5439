// The connect command's run: file log, prompt style, login, the WebSocket loop, then the wait for the end.
#pragma once

#include "cli/cli.h"

namespace kv::robotmain {

// Returns the process's exit status (0 after an orderly end or a failed login).
int RunConnect(const cli::Flags& flags);

}  // namespace kv::robotmain

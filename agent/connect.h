// The agent's connect command: prompt style, workspace endpoints, login, machine information, the
// connection loop as a background task, and the wait for a termination signal.
#pragma once

#include "agent/cli.h"

namespace kv::agent {

// Returns 0 after a termination signal, once the current connection is closed; the loop task is not
// waited for (the caller ends the process at once). A failed login ends the process itself (status 1).
// Termination signals must have been blocked and the watcher started before (platform/signals.h), so
// that a signal during the login ends the process by its default action.
int RunConnect(const Flags& flags);

}  // namespace kv::agent

// The user's home folder and the folders derived from it.
#pragma once

#include <string>

#include "platform/result.h"

namespace kv::platform {

// $HOME when set and not empty, else the password database's entry for the current user.
Result<std::string> HomeDir();

// $TMPDIR when set and not empty, else "/tmp".
std::string TempDir();

// The default folder of the robot's file log: $XDG_STATE_HOME/kelvardine/logs, with XDG_STATE_HOME
// defaulting to ~/.local/state. Fails only when the home folder cannot be found.
Result<std::string> DefaultLogDir();

}  // namespace kv::platform

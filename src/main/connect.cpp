// The connect command.
#include "main/connect.h"

#include "input/ui.h"
#include "logging/logging.h"

namespace kv::robotmain {

int RunConnect(const cli::Flags& flags) {
  logging::InitFileLogger(flags.logDir);
  input::InitUI(flags.stdinPrompts);
  // The cloud login and the WebSocket command loop are not part of this build yet.
  logging::Error("connecting", "Login is not available in this build");
  return 0;
}

}  // namespace kv::robotmain

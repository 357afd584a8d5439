// The agent's entry: the tool paths and the signal mask, then the command line; the process ends as soon
// as the command returns, without waiting for the connection loop.
#include <cstdio>
#include <cstdlib>

#include "agent/cli.h"
#include "agent/connect.h"
#include "agent/service.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  kv::platform::BlockTerminationSignals();
  kv::platform::StartSignalWatcher();
  kv::agent::SetToolPaths(argc > 0 ? argv[0] : "");

  int status = kv::agent::Execute(argc, argv, kv::agent::RunConnect);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// The agent's command line: the root command with its version and the connect command.
#pragma once

#include <functional>
#include <string>

namespace kv::agent {

inline constexpr char kAgentVersion[] = "0.26.0";

struct Flags {
  std::string cfgFile;
  bool stdinPrompts = false;
  std::string workspace;
  std::string identity;
};

using ConnectRun = std::function<int(const Flags&)>;

// Parses argv and runs the chosen command; returns the process's exit status. Help and version: 0. A parse
// error: 1, with its text on standard output and "Error: ..." and a hint on standard error. No command:
// the root's help on standard output, 0. `connect` without -w or -i: its usage on standard error, 0, and
// `connect` is not run. Words after connect's flags are accepted and ignored.
int Execute(int argc, char** argv, const ConnectRun& connect);

}  // namespace kv::agent

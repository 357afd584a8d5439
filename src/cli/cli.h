// The robot's command line: the root command and its one working command, connect.
#pragma once

#include <functional>
#include <string>

namespace kv::cli {

// What the connect command needs from the modules above the command line; start-up fills it in.
struct Flags {
  std::string cfgFile;
  bool stdinPrompts = false;
  std::string workspace;
  std::string identity;
  std::string logDir;
};

using ConnectRun = std::function<int(const Flags&)>;

// Parses argv and runs the chosen command. Returns the process's exit status: help and version 0; a parse
// error 1 (its text on standard output, "Error: ..." and a hint on standard error); otherwise what the
// connect run returns. `connect` without -w or -i writes its usage on standard error and returns 0.
int Execute(int argc, char** argv, const ConnectRun& connect);

// Runs after parsing, before any command: the configuration file line. Returns false when the home
// folder cannot be found (the error has been printed; the caller ends with status 1).
bool initConfig(const std::string& cfgFile);

}  // namespace kv::cli

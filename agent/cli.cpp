// The agent's command table on CLI11; the configuration-file step is the robot's (kv::cli::initConfig).
#include "agent/cli.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <vector>

#include "cli/cli.h"

namespace kv::agent {

int Execute(int argc, char** argv, const ConnectRun& connect) {
  Flags flags;
  CLI::App root{"Kelvardine desktop agent", "kelvardine-agent"};
  root.set_version_flag("-v,--version", std::string("kelvardine-agent version ") + kAgentVersion);
  // Lets root options stand after the subcommand, as in `connect -w w --stdin`. Subcommands take
  // this setting over when they are created, so it comes before add_subcommand.
  root.fallthrough();
  root.add_option("--config", flags.cfgFile, "config file (default is $HOME/.newApp.yaml)");
  root.add_flag("--stdin", flags.stdinPrompts, "get input from stdin");
  CLI::App* cmd = root.add_subcommand("connect", "Connects to your workspace");
  cmd->add_option("-w,--workspace", flags.workspace, "Kelvardine workspace");
  cmd->add_option("-i,--identity", flags.identity, "Kelvardine identity");
  std::vector<std::string> positional;  // accepted and ignored
  // An empty group name hides the option from the help text.
  cmd->add_option("args", positional)->group("");

  try {
    root.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return root.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return root.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return root.exit(e);
  } catch (const CLI::ParseError& e) {
    // The help and version types above derive from ParseError, so this handler must stay last or
    // they would end as errors with status 1.
    std::cerr << "Error: " << e.what() << "\n";
    std::cerr << "Run '" << root.get_name() << " --help' for usage.\n";
    std::cout << e.what() << "\n";
    return 1;
  }
  // Runs after parsing, which fills cfgFile, and also when no command was given.
  if (!kv::cli::initConfig(flags.cfgFile)) return 1;
  if (!cmd->parsed()) {
    std::cout << root.help();
    return 0;
  }
  if (flags.workspace.empty() || flags.identity.empty()) {
    std::cerr << cmd->help();
    return 0;
  }
  // A failed login leaves through _Exit, which does not flush std::cout.
  std::cout.flush();
  return connect(flags);
}

}  // namespace kv::agent

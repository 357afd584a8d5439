// Command-line parsing with CLI11: persistent --config and --stdin, and the connect command.
#include "cli/cli.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "cli/robot_info.h"
#include "platform/home.h"

namespace kv::cli {

bool initConfig(const std::string& cfgFile) {
  std::string path = cfgFile;
  // A path given with --config skips the home folder lookup, so a missing home folder is an error
  // only without one.
  if (path.empty()) {
    auto home = platform::HomeDir();
    if (!home) {
      std::cout << home.error().text << "\n";
      return false;
    }
    // The first match wins: with both .newApp.json and .newApp.yaml present, only the json file is
    // announced.
    for (const char* ext : {"json", "toml", "yaml", "yml", "properties", "props", "prop", "hcl"}) {
      std::string candidate = *home + "/.newApp." + ext;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) {
        path = candidate;
        break;
      }
    }
  }
  // No setting is taken from the file: it is only announced when it can be read.
  if (!path.empty() && std::ifstream(path).good()) std::cout << "Using config file: " << path << "\n";
  // A named file that cannot be opened is no error; the command goes on without the announcement.
  return true;
}

int Execute(int argc, char** argv, const ConnectRun& connect) {
  Flags flags;
  CLI::App root{"Kelvardine desktop robot", "kelvardine-vantrel"};
  root.set_version_flag("--version", std::string("kelvardine-vantrel version ") + kRobotVersion);
  // Lets connect pass options it does not know up to the root, as in connect -w ws --stdin.
  // Subcommands inherit this when they are created, so it must come before add_subcommand.
  root.fallthrough();
  root.add_option("--config", flags.cfgFile, "config file (default is $HOME/.newApp.yaml)");
  root.add_flag("--stdin", flags.stdinPrompts, "get input from stdin");
  CLI::App* cmd = root.add_subcommand("connect", "Connects to your workspace");
  cmd->add_option("-w,--workspace", flags.workspace, "Kelvardine workspace");
  cmd->add_option("-i,--identity", flags.identity, "Kelvardine identity");
  cmd->add_option("--logdir", flags.logDir, "Kelvardine log directory");
  std::vector<std::string> positional;  // accepted and ignored
  cmd->add_option("args", positional)->group("");

  try {
    // CLI11 reports help and version as exceptions derived from ParseError, so their handlers must
    // stay ahead of that one, or --version would end with status 1.
    root.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return root.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return root.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return root.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "Error: " << e.what() << "\n";
    std::cerr << "Run '" << root.get_name() << " --help' for usage.\n";
    std::cout << e.what() << "\n";
    return 1;
  }
  if (!initConfig(flags.cfgFile)) return 1;
  if (!cmd->parsed()) {
    std::cout << root.help();
    return 0;
  }
  // Neither option is marked as required, so leaving one out passes the parser and ends here with
  // status 0.
  if (flags.workspace.empty() || flags.identity.empty()) {
    std::cerr << cmd->help();
    return 0;
  }
  return connect(flags);
}

}  // namespace kv::cli

// The robot's entry: prepares what lives for the whole process, then hands over to the command line.
#include <CLI/CLI.hpp>

#include "platform/signals.h"

int main(int argc, char** argv) {
  kv::platform::BlockTerminationSignals();
  CLI::App app{"kelvardine-vantrel: the Kelvardine robot", "kelvardine-vantrel"};
  app.set_version_flag("-v,--version", "kelvardine-vantrel version 0.1.0");
  CLI11_PARSE(app, argc, argv);
  return 0;
}

// Child processes for the desktop layer: run a program from an argument list (never through a shell), feed
// it a text on standard input and collect what it writes, with a way to end it early. Internal to
// src/platform.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/spawn.h"
#include "platform/result.h"

namespace kv::platform::linux_impl {

// Ends a running Run early: Cancel kills its child's process group (SIGKILL) and Run then returns as if the
// child had failed. Cancel before Run starts kills the child as soon as it is started. Safe from any thread.
class Canceller {
 public:
  Canceller();
  ~Canceller();
  Canceller(const Canceller&) = delete;
  Canceller& operator=(const Canceller&) = delete;
  void Cancel();
  int fd() const { return fds_[0]; }  // readable once cancelled

 private:
  int fds_[2] = {-1, -1};
};

struct RunOptions {
  std::string_view input;          // written to standard input, which is then closed
  Canceller* canceller = nullptr;  // optional
};

struct RunResult {
  int exit_status = -1;  // the exit code, or -1 when the child ended by a signal
  int signal = 0;        // the signal that ended it, else 0
  bool cancelled = false;
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH when it has no slash) through Spawn: the robot's environment, a clean
// signal mask, default signal dispositions, a process group of its own, tied to the robot's life. Collects
// standard output and error until the child itself ends; output of a grandchild that keeps the pipes open
// (xclip stays behind as the selection owner) is not waited for. Fails only when the program cannot be
// started (the text names the program and the system's reason).
Result<RunResult> Run(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace kv::platform::linux_impl

// Child processes the robot runs: build commands run to their end and plug-in programs whose
// standard output is read. Each child gets its own process group, so that ending it also ends what it
// started (a build tool's compiler, "go run"'s program).
//
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kv::platform {

// A program, its arguments and its working folder. A program name without "/" is looked up on the PATH;
// one with "/" is taken relative to the working folder.
struct Command {
  std::string program;
  std::vector<std::string> args;
  std::string dir;

  bool operator==(const Command&) const = default;
};

// A started child. Standard input is the null device, standard error is discarded, the environment is the
// robot's; standard output is a pipe (Output()) or discarded.
class Child {
 public:
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts the command. Fails with the system's text when the program cannot be found or started, or the
  // working folder cannot be entered.
  static Result<std::unique_ptr<Child>> Start(const Command& cmd, bool pipe_stdout);

  int Pid() const { return pid_; }
  // Reads up to n bytes of the child's output; 0 at its end; -1 on a read failure.
  long Read(char* buf, std::size_t n);
  // Waits for the child to end and returns its exit status ("exit status N" or "signal: N" as a failure
  // when it is not 0). Call from one thread; later calls return the same outcome.
  Result<void> Wait();
  // Sends SIGTERM (or SIGKILL when hard) to the child's process group; nothing once the child was reaped,
  // so a reused process id is never hit. Any thread may call it, also while another waits.
  void Signal(bool hard);

 private:
  Child() = default;
  int pid_ = -1;
  int out_fd_ = -1;
  std::mutex mu_;
  bool waited_ = false;
  Result<void> outcome_;
};

}  // namespace kv::platform

// Child processes the robot runs: build commands run to their end, plug-in programs whose standard output
// is read, WebDriver services. The one way the robot starts a child that it keeps: each child leads a
// process group of its own, so that ending it also ends what it started (a build tool's compiler, "go
// run"'s program, a driver's browser), and is tied to the robot's life: it and its group are killed when
// the robot ends, also by SIGKILL or a crash.
//
#pragma once

#include <chrono>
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

struct ChildOptions {
  bool pipe_stdout = false;  // standard output is a pipe read with Read(), else as log_file says
  // When not empty: standard output (unless piped) and standard error are appended to this file, created
  // 0600 when missing; else they go to the null device.
  std::string log_file;
};

// A started child. Standard input is the null device, the environment is the robot's.
class Child {
 public:
  ~Child();  // ends the child's group (SIGKILL) when it was never waited for
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts the command. Fails with the system's text when the program cannot be found or started, or the
  // working folder cannot be entered (or the log file cannot be opened).
  static Result<std::unique_ptr<Child>> Start(const Command& cmd, const ChildOptions& options);
  static Result<std::unique_ptr<Child>> Start(const Command& cmd, bool pipe_stdout) {
    return Start(cmd, ChildOptions{.pipe_stdout = pipe_stdout});
  }

  int Pid() const { return pid_; }
  // Reads up to n bytes of the child's output; 0 at its end; -1 on a read failure.
  long Read(char* buf, std::size_t n);
  // Waits for the child to end and returns its exit status ("exit status N" or "signal: N" as a failure
  // when it is not 0). Call from one thread; later calls return the same outcome.
  Result<void> Wait();
  // True once the child has ended, waiting up to `timeout` for it (0: just look). Does not reap it.
  bool Ended(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  // Sends SIGTERM (or SIGKILL when hard) to the child's process group; nothing once the child was reaped,
  // so a reused process id is never hit. Any thread may call it, also while another waits.
  void Signal(bool hard);
  // Ends the child and its group: SIGTERM to the group, up to `grace` for the child to end, then SIGKILL
  // to the group (what the child left running goes too), and the child is reaped. Nothing when it was
  // reaped already.
  void Stop(std::chrono::milliseconds grace);

 private:
  Child() = default;
  void ReapLocked();
  int pid_ = -1;
  int out_fd_ = -1;
  std::mutex mu_;
  bool waited_ = false;
  Result<void> outcome_;
};

}  // namespace kv::platform

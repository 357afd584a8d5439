// A WebDriver service process: started from the PATH without a shell, its output discarded, ended with
// the termination signal. The only code of this package that speaks to the operating system directly.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kv::nodes::browser {

class DriverProcess {
 public:
  DriverProcess() = default;
  ~DriverProcess();  // ends a process still running
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  // Starts argv[0], searched on the PATH (a name with a slash is used as it is), with argv[1..] as its
  // arguments, the robot's environment and working folder; standard input, output and error go to
  // /dev/null. A name found nowhere on the PATH fails with a text containing
  // "executable file not found in $PATH"; other failures carry the system's reason.
  Result<void> Start(const std::vector<std::string>& argv);

  // True while the started process has not ended.
  bool Running();

  // Sends SIGTERM to the process and its process group (it is started as the leader of a new one, so
  // that browsers it launched go with it), waits up to `grace` for it to end, then sends SIGKILL to the
  // group and reaps the process. Nothing happens when no process runs.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  int pid() const { return pid_; }

 private:
  int pid_ = -1;
};

// A free TCP port on 127.0.0.1: bound to port 0, read back and closed again.
Result<int> FreeLocalPort();

}  // namespace kv::nodes::browser

namespace kv::nodes::browser {
// True when the file at path (not followed when it is a symbolic link) belongs to this process's
// effective user.
bool OwnedByCurrentUser(const std::string& path);
}  // namespace kv::nodes::browser

// The one place where the robot forks: every child it runs is started here, in a process group of its own
// and tied to the robot's life. Internal to src/platform; child_process.h and subprocess.h build on it.
//
// Two ties end a child with the robot, also when the robot is killed or crashes:
// - the child itself gets SIGKILL when the robot dies (the death signal, armed in the child after the fork
//   and followed by a check that the robot did not die before it was armed). Forks happen on one thread
//   that lives as long as the process, since the kernel sends the death signal when the forking thread
//   ends, not the process;
// - a small keeper process, started with the first child, holds one end of a socket pair. When the robot
//   ends in any way the socket closes, and the keeper sends SIGKILL to the process group of every child
//   still registered, which also ends what the child started (browsers started by their driver).
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kv::platform::linux_impl {

// Standard streams of a new child: a descriptor to put in place, or -1 for the null device.
struct SpawnFds {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts `path` (used as it is: a relative path is taken from `dir`, or the robot's working folder when
// `dir` is empty) with argv, the robot's environment, a clean signal mask and default dispositions. The
// child leads a new process group whose id is its pid, and is registered with the keeper. Gives the
// child's id, or the errno of the failed step (fork, chdir or exec).
std::expected<pid_t, int> Spawn(const std::string& path, const std::vector<std::string>& argv,
                                const std::string& dir, SpawnFds fds);

// Stops the keeper's watch over the group of `pid`. Call it just before reaping the child, while its id
// still names it.
void Release(pid_t pid);

// The full path of an executable program: `program` itself when it has a slash, else the first match in
// the directories of PATH ("/usr/local/bin:/usr/bin:/bin" when PATH is not set). Fails with the system's
// reason ("... executable file not found in $PATH" when no directory holds it).
Result<std::string> FindProgram(const std::string& program);

// What the child of a fork does before exec: an empty signal mask, default dispositions for every
// catchable signal. Async-signal-safe.
void ResetSignalsInChild();

// Also before exec: closes every descriptor above 2 except `keep` (-1 for none), so that a child holds only
// its standard streams whatever the robot has open, close-on-exec or not. Async-signal-safe.
void CloseDescriptorsInChild(int keep);

// A descriptor that becomes readable when pid ends, or -1 when the system has none.
int PidfdOpen(pid_t pid);

// strerror text for errno value `err`.
std::string ErrnoText(int err);

}  // namespace kv::platform::linux_impl

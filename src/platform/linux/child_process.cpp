// Child processes over the one spawner (linux/spawn.h).
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/linux/spawn.h"

namespace kv::platform {
namespace {

// True once pid has ended (not reaped).
bool HasEnded(pid_t pid) {
  // With WNOHANG, waitid also returns 0 while the child is still running; si_pid then stays 0,
  // which is how the last line tells the two cases apart.
  siginfo_t info{};
  int w;
  do {
    w = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG);
  } while (w < 0 && errno == EINTR);
  // A failing waitid counts as ended, for example when another thread has already reaped the
  // child.
  return w < 0 || info.si_pid == pid;
}

}  // namespace

// A child that was never waited for is killed with its whole group and reaped here, so it leaves
// no zombie behind.
Child::~Child() {
  {
    std::lock_guard lock(mu_);
    if (!waited_ && pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ReapLocked();
    }
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

Result<std::unique_ptr<Child>> Child::Start(const Command& cmd, const ChildOptions& options) {
  if (cmd.program.empty()) return Fail("exec: no command");
  std::string path = cmd.program;
  // A name with a slash is used as it stands; a bare name is searched for. argv[0] keeps the name
  // as the caller gave it either way.
  if (path.find('/') == std::string::npos) {
    auto found = linux_impl::FindProgram(path);
    if (!found) return std::unexpected(found.error());
    path = *found;
  }
  int log = -1;
  if (!options.log_file.empty()) {
    log = ::open(options.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) return Fail("open " + options.log_file + ": " + linux_impl::ErrnoText(errno));
  }
  int fds[2] = {-1, -1};
  if (options.pipe_stdout && ::pipe2(fds, O_CLOEXEC) != 0) {
    int e = errno;
    if (log >= 0) ::close(log);
    return Fail(linux_impl::ErrnoText(e));
  }
  std::vector<std::string> argv;
  argv.push_back(cmd.program);
  argv.insert(argv.end(), cmd.args.begin(), cmd.args.end());
  // With a pipe, only standard error goes to the log; without one, both streams share it.
  auto pid = linux_impl::Spawn(path, argv, cmd.dir,
                               {.in = -1, .out = options.pipe_stdout ? fds[1] : log, .err = log});
  // The parent has to give up its copy of the write end, or Read would never see the end of the
  // output.
  if (options.pipe_stdout) ::close(fds[1]);
  if (log >= 0) ::close(log);
  if (!pid) {
    if (options.pipe_stdout) ::close(fds[0]);
    return Fail("exec: \"" + cmd.program + "\": " + linux_impl::ErrnoText(pid.error()));
  }
  std::unique_ptr<Child> c(new Child);
  c->pid_ = *pid;
  c->out_fd_ = options.pipe_stdout ? fds[0] : -1;
  return c;
}

// Returns 0 at the end of the output or when no pipe was asked for, and a negative number on
// failure.
long Child::Read(char* buf, std::size_t n) {
  if (out_fd_ < 0) return 0;
  while (true) {
    ssize_t got = ::read(out_fd_, buf, n);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

// The caller holds mu_ and has checked waited_. After waitpid the pid may be reused, so waited_
// changes under the same lock that guards the kill calls.
void Child::ReapLocked() {
  linux_impl::Release(pid_);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  waited_ = true;
  outcome_ = {};
  // Exit status 0 leaves the outcome a success; status 3 gives "exit status 3", and a child ended
  // by SIGKILL gives "signal: 9".
  if (r < 0) {
    outcome_ = Fail(linux_impl::ErrnoText(errno));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    outcome_ = Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    outcome_ = Fail("signal: " + std::to_string(WTERMSIG(status)));
  }
}

Result<void> Child::Wait() {
  {
    std::lock_guard lock(mu_);
    if (waited_) return outcome_;
  }
  // Wait for the end without reaping, so that Signal can still address the group until it is reaped.
  siginfo_t info{};
  int w;
  do {
    w = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (w < 0 && errno == EINTR);
  std::lock_guard lock(mu_);
  // Another thread may have reaped the child while this one waited without the lock.
  if (!waited_) ReapLocked();
  return outcome_;
}

// Never reaps, so Wait can still collect the outcome afterwards. A timeout of zero or less asks
// just once.
bool Child::Ended(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(mu_);
    if (waited_) return true;
  }
  if (HasEnded(pid_)) return true;
  if (timeout.count() <= 0) return false;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int pidfd = linux_impl::PidfdOpen(pid_);
  while (true) {
    if (HasEnded(pid_)) break;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // A pidfd turns readable when the process ends, so poll wakes at once; without one, the loop
    // looks again at least every 10 ms or so.
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return HasEnded(pid_);
}

void Child::Signal(bool hard) {
  std::lock_guard lock(mu_);
  if (waited_ || pid_ <= 0) return;
  ::kill(-pid_, hard ? SIGKILL : SIGTERM);
}

// The result of Ended is ignored on purpose: even if the leader went quietly, the SIGKILL below
// catches members of its group that outlived it.
void Child::Stop(std::chrono::milliseconds grace) {
  Signal(false);
  Ended(grace);
  std::lock_guard lock(mu_);
  if (waited_ || pid_ <= 0) return;
  // The leader is not reaped yet, so its group id cannot have been reused.
  ::kill(-pid_, SIGKILL);
  ReapLocked();
}

}  // namespace kv::platform

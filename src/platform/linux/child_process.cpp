// Child processes over posix_spawn.
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace kv::platform {

Child::~Child() {
  if (out_fd_ >= 0) ::close(out_fd_);
}

Result<std::unique_ptr<Child>> Child::Start(const Command& cmd, bool pipe_stdout) {
  int fds[2] = {-1, -1};
  if (pipe_stdout && ::pipe2(fds, O_CLOEXEC) != 0) return Fail(std::strerror(errno));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (pipe_stdout) {
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, cmd.dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The robot blocks its termination signals for its own watcher; the child starts with none blocked and
  // the default dispositions.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text;
  argv_text.push_back(cmd.program);
  argv_text.insert(argv_text.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, cmd.program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (pipe_stdout) ::close(fds[1]);
  if (rc != 0) {
    if (pipe_stdout) ::close(fds[0]);
    return Fail(std::string("exec: \"") + cmd.program + "\": " + std::strerror(rc));
  }
  std::unique_ptr<Child> c(new Child);
  c->pid_ = pid;
  c->out_fd_ = pipe_stdout ? fds[0] : -1;
  return c;
}

long Child::Read(char* buf, std::size_t n) {
  if (out_fd_ < 0) return 0;
  while (true) {
    ssize_t got = ::read(out_fd_, buf, n);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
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
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  waited_ = true;
  if (r < 0) {
    outcome_ = Fail(std::strerror(errno));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    outcome_ = Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    outcome_ = Fail("signal: " + std::to_string(WTERMSIG(status)));
  }
  return outcome_;
}

void Child::Signal(bool hard) {
  std::lock_guard lock(mu_);
  if (waited_ || pid_ <= 0) return;
  ::kill(-pid_, hard ? SIGKILL : SIGTERM);
}

}  // namespace kv::platform

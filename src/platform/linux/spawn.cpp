// Forks on one long-lived thread, with a keeper process that ends the children's groups when the robot
// ends. Everything a child needs is prepared before the fork, so the child only calls async-signal-safe
// functions.
#include "platform/linux/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

extern char** environ;

namespace kv::platform::linux_impl {
namespace {

constexpr int kMaxGroups = 4096;

// The keeper: reads group ids (positive: watch, negative: forget) until the robot's end of the socket
// closes, then kills every group it still watches. Runs in the forked keeper process only.
[[noreturn]] void KeeperLoop() {
  static pid_t groups[kMaxGroups];
  int n = 0;
  for (;;) {
    std::int32_t v = 0;
    ssize_t r = read(0, &v, sizeof v);
    if (r < 0 && errno == EINTR) continue;
    if (r != static_cast<ssize_t>(sizeof v)) break;
    if (v > 0) {
      if (n < kMaxGroups) groups[n++] = v;
      continue;
    }
    for (int i = 0; i < n; ++i) {
      if (groups[i] != -v) continue;
      groups[i] = groups[--n];
      break;
    }
  }
  for (int i = 0; i < n; ++i) kill(-groups[i], SIGKILL);
  _exit(0);
}

// A descriptor numbered 3 or above on the null device, or -1.
int NullFdAbove2() {
  int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0 || fd > 2) return fd;
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

class ForkThread {
 public:
  static ForkThread& Get() {
    static auto* t = new ForkThread();  // never destroyed: its thread lives as long as the process
    return *t;
  }

  // Runs `job` on the fork thread and waits for it.
  void Run(const std::function<void()>& job) {
    std::unique_lock lock(mu_);
    std::uint64_t ticket = next_++;
    jobs_.push_back(&job);
    cv_.notify_all();
    cv_.wait(lock, [&] { return done_ > ticket; });
  }

  // Sends one record to the keeper; nothing when there is none.
  void Tell(std::int32_t v) {
    int fd = keeper_.load();
    if (fd < 0) return;
    [[maybe_unused]] ssize_t n = send(fd, &v, sizeof v, MSG_NOSIGNAL);
  }

  // On the fork thread: starts the keeper unless it runs.
  void EnsureKeeper() {
    if (keeper_.load() >= 0) return;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return;
    int null = NullFdAbove2();
    pid_t pid = fork();
    if (pid == 0) {
      setsid();  // out of the robot's group, so a signal to the robot's group leaves it to do its work
      ResetSignalsInChild();
      dup2(sv[1], 0);
      if (null >= 0) dup2(null, 1), dup2(null, 2);
      close_range(3, ~0U, 0);
      KeeperLoop();
    }
    if (null >= 0) close(null);
    close(sv[1]);
    if (pid < 0) {
      close(sv[0]);
      return;
    }
    keeper_.store(sv[0]);
  }

 private:
  ForkThread() {
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !jobs_.empty(); });
      const std::function<void()>* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      (*job)();
      lock.lock();
      ++done_;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<const std::function<void()>*> jobs_;  // in ticket order
  std::uint64_t next_ = 0, done_ = 0;
  std::atomic<int> keeper_{-1};
};

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string ErrnoText(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);
}

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

void ResetSignalsInChild() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    sigaction(s, &dfl, nullptr);
  }
}

void CloseDescriptorsInChild(int keep) {
  bool closed = keep < 3 ? close_range(3, ~0U, 0) == 0
                         : (keep == 3 || close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0) &&
                               close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0;
  if (closed) return;
  // Kernels without close_range: one at a time, up to the descriptor limit.
  struct rlimit lim {};
  rlim_t top = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? lim.rlim_cur : 65536;
  if (top > (1u << 20)) top = 1u << 20;
  for (rlim_t fd = 3; fd < top; ++fd) {
    if (static_cast<int>(fd) != keep) close(static_cast<int>(fd));
  }
}

Result<std::string> FindProgram(const std::string& program) {
  if (program.empty()) return Fail("exec: no command");
  if (program.find('/') != std::string::npos) {
    if (IsExecutableFile(program)) return program;
    int err = errno != 0 ? errno : EACCES;
    return Fail("fork/exec " + program + ": " + ErrnoText(err));
  }
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return Fail("exec: \"" + program + "\": executable file not found in $PATH");
}

std::expected<pid_t, int> Spawn(const std::string& path, const std::vector<std::string>& argv,
                                const std::string& dir, SpawnFds fds) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::expected<pid_t, int> result = std::unexpected(0);
  auto& thread = ForkThread::Get();
  thread.Run([&] {
    thread.EnsureKeeper();
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
      result = std::unexpected(errno);
      return;
    }
    int null = NullFdAbove2();
    if (null < 0) {
      result = std::unexpected(errno);
      close(status[0]), close(status[1]);
      return;
    }
    const pid_t parent = getpid();
    const char* file = path.c_str();
    const char* folder = dir.empty() ? nullptr : dir.c_str();
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);  // the robot died before the signal was armed
      ResetSignalsInChild();
      dup2(fds.in >= 0 ? fds.in : null, 0);
      dup2(fds.out >= 0 ? fds.out : null, 1);
      dup2(fds.err >= 0 ? fds.err : null, 2);
      CloseDescriptorsInChild(status[1]);  // the status pipe closes itself at exec
      int e = 0;
      if (folder && chdir(folder) != 0) {
        e = errno;
      } else {
        execve(file, args.data(), environ);
        e = errno;
      }
      [[maybe_unused]] ssize_t n = write(status[1], &e, sizeof e);
      _exit(127);
    }
    int fork_errno = errno;
    close(null);
    close(status[1]);
    if (pid < 0) {
      close(status[0]);
      result = std::unexpected(fork_errno);
      return;
    }
    setpgid(pid, pid);  // also here, so the group exists before anyone signals it
    thread.Tell(static_cast<std::int32_t>(pid));
    int exec_errno = 0;
    ssize_t got;
    do {
      got = read(status[0], &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);
    close(status[0]);
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
      thread.Tell(-static_cast<std::int32_t>(pid));
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      result = std::unexpected(exec_errno);
      return;
    }
    result = pid;
  });
  return result;
}

void Release(pid_t pid) {
  if (pid > 0) ForkThread::Get().Tell(-static_cast<std::int32_t>(pid));
}

}  // namespace kv::platform::linux_impl

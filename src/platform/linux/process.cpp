// The process table from /proc; programs started with a double fork so the robot keeps no child.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/linux/subprocess.h"

extern char** environ;

namespace kv::platform {

Result<std::vector<std::int32_t>> ListProcesses() {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), closedir);
  if (!dir) return Fail("open /proc: " + linux_impl::ErrnoText(errno));
  std::vector<std::int32_t> pids;
  while (dirent* e = readdir(dir.get())) {
    const char* name = e->d_name;
    if (*name == '\0') continue;
    char* end = nullptr;
    long v = std::strtol(name, &end, 10);
    if (*end != '\0' || v <= 0 || v > INT32_MAX) continue;
    pids.push_back(static_cast<std::int32_t>(v));
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

Result<std::string> ExecutablePath(std::int32_t pid) {
  if (pid <= 0) return Fail("invalid process id " + std::to_string(pid));
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buf(4096, '\0');
  for (;;) {
    ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return Fail("readlink " + link + ": " + linux_impl::ErrnoText(errno));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

namespace {

// The state letter of /proc/<pid>/stat (after the parenthesised command, which may hold spaces and
// parentheses); 0 when it cannot be read.
char StateOf(std::int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return 0;
  return line[close + 2];
}

}  // namespace

Result<void> CheckRunning(std::int32_t pid) {
  if (pid <= 0) return Fail("invalid process id " + std::to_string(pid));
  if (kill(pid, 0) != 0 && errno != EPERM)
    return Fail("process " + std::to_string(pid) + ": " + linux_impl::ErrnoText(errno));
  if (StateOf(pid) == 'Z') return Fail("process " + std::to_string(pid) + " has already finished");
  return {};
}

Result<void> KillProcess(std::int32_t pid) {
  if (pid <= 0) return Fail("invalid process id " + std::to_string(pid));
  if (kill(pid, SIGKILL) != 0)
    return Fail("kill " + std::to_string(pid) + ": " + linux_impl::ErrnoText(errno));
  return {};
}

std::int32_t SelfPid() { return static_cast<std::int32_t>(getpid()); }

Result<std::int32_t> StartDetached(const std::string& program, const std::vector<std::string>& args) {
  auto path = linux_impl::FindProgram(program);
  if (!path) return std::unexpected(path.error());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The intermediate child reports the program's id on one pipe; the program reports exec's errno on
  // another, if exec fails; the end of that pipe (closed on exec) means it started.
  int report[2], exec_report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return Fail("pipe: " + linux_impl::ErrnoText(errno));
  if (pipe2(exec_report, O_CLOEXEC) != 0) {
    int e = errno;
    close(report[0]), close(report[1]);
    return Fail("pipe: " + linux_impl::ErrnoText(e));
  }
  pid_t middle = fork();
  if (middle == 0) {
    close(report[0]);
    close(exec_report[0]);
    pid_t pid = fork();
    if (pid == 0) {
      linux_impl::ResetSignalsInChild();
      setsid();
      int null = open("/dev/null", O_RDWR);  // closed below when above 2
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      // It outlives the robot: nothing of the robot's may stay open in it (the broker's listening socket
      // would keep the next robot from starting).
      linux_impl::CloseDescriptorsInChild(exec_report[1]);
      execve(path->c_str(), argv.data(), environ);
      int e = errno;
      [[maybe_unused]] ssize_t n = write(exec_report[1], &e, sizeof e);
      _exit(127);
    }
    std::int32_t report_values[2] = {static_cast<std::int32_t>(pid), pid < 0 ? errno : 0};
    [[maybe_unused]] ssize_t n = write(report[1], report_values, sizeof report_values);
    _exit(0);
  }
  int fork_errno = errno;
  close(report[1]);
  close(exec_report[1]);
  if (middle < 0) {
    close(report[0]), close(exec_report[0]);
    return Fail("fork/exec " + *path + ": " + linux_impl::ErrnoText(fork_errno));
  }
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  auto read_all = [](int fd, void* into, std::size_t size) {
    ssize_t n;
    do {
      n = read(fd, into, size);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
  };
  std::int32_t values[2] = {-1, 0};
  bool have_pid = read_all(report[0], values, sizeof values);
  close(report[0]);
  std::int32_t exec_err = 0;
  bool exec_failed = have_pid && values[0] > 0 && read_all(exec_report[0], &exec_err, sizeof exec_err);
  close(exec_report[0]);
  if (!have_pid) return Fail("fork/exec " + *path + ": the starter ended early");
  std::int32_t pid = values[0];
  if (pid < 0) return Fail("fork/exec " + *path + ": " + linux_impl::ErrnoText(values[1]));
  if (exec_failed) return Fail("fork/exec " + *path + ": " + linux_impl::ErrnoText(exec_err));
  return pid;
}

}  // namespace kv::platform

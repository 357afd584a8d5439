// Child processes for tests, over posix_spawn and a pipe.
#include "runtime/testing/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

// Spawns a program with its standard output joined to a pipe, and a reader thread cuts that output
// into lines. The thread adds lines under the mutex that the waiting and listing calls also take.
// Shutting down runs in a fixed order: the child is ended, which closes its write end and lets the
// reader see the end of the pipe, then the thread is joined, and only then is the read end closed.
extern char** environ;

namespace kv::runtime::testing {

ChildProcess::~ChildProcess() { Stop(); }

Result<void> ChildProcess::Start(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& env) {
  int fds[2];
  if (::pipe(fds) != 0) return Fail("pipe failed");
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // An inherited variable that the caller also sets is left out, so its name occurs once: with
    // env {"A": "2"}, "A=1" is skipped here and "A=2" added below.
    if (!env.contains(kv.substr(0, kv.find('=')))) envs.push_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // The pointers refer into envs, so they are taken only once it is complete: a later push_back
  // could move the strings.
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child writes to the pipe as descriptor 1 and drops both original ends. The parent closes
  // its own write end after the spawn, since read reports the end only when no write end is open.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    // posix_spawn returns the error number itself, so rc is used here and not errno.
    return Fail(std::string("spawn failed: ") + std::strerror(rc));
  }
  pid_ = pid;
  // Set before the thread starts, because the thread reads it without the lock.
  out_fd_ = fds[0];
  reader_ = std::thread([this] {
    std::string buf;
    char chunk[4096];
    while (true) {
      ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
      // Text after the last newline stays in buf and is not recorded as a line.
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      std::size_t nl;
      // One read may hold several lines or a part of one: "ab\ncd" records "ab" and keeps "cd"
      // until its newline arrives.
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::lock_guard lock(mu_);
        lines_.push_back(buf.substr(0, nl));
        buf.erase(0, nl + 1);
        cv_.notify_all();
      }
    }
  });
  return {};
}

bool ChildProcess::WaitForLine(const std::string& text, std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // Looks through the lines collected so far as well, so one printed before the call is found at
  // once.
  return cv_.wait_for(lock, d, [&] {
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  });
}

std::vector<std::string> ChildProcess::Lines() {
  std::lock_guard lock(mu_);
  return lines_;
}

// Can be called twice or without a successful Start, because the process, the thread and the
// descriptor are each checked first.
void ChildProcess::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) {
    ::close(out_fd_);
    out_fd_ = -1;
  }
}

}  // namespace kv::runtime::testing

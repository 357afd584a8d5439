// Commands run to their end: started through Spawn with pipes, a pidfd to notice the child's own end, poll
// for the rest.
#include "platform/linux/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kv::platform::linux_impl {
namespace {

void CloseFd(int& fd) {
  if (fd < 0) return;
  close(fd);
  fd = -1;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is available; false once the pipe is at its end (or broken).
bool Drain(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

// Writes without raising SIGPIPE in this process: the signal is blocked for the call and a pending one
// raised by the write is taken back.
ssize_t WriteNoSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n = write(fd, data, size);
  int saved = errno;
  if (n < 0 && saved == EPIPE) {
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

}  // namespace

Canceller::Canceller() {
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

Canceller::~Canceller() {
  CloseFd(fds_[0]);
  CloseFd(fds_[1]);
}

void Canceller::Cancel() {
  if (fds_[1] < 0) return;
  char c = 1;
  [[maybe_unused]] ssize_t n = write(fds_[1], &c, 1);
}

Result<RunResult> Run(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) return Fail("exec: no command");
  auto path = FindProgram(argv[0]);
  if (!path) return std::unexpected(path.error());

  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return Fail("pipe: " + linux_impl::ErrnoText(errno));
  if (pipe2(out, O_CLOEXEC) != 0) {
    int e = errno;
    close(in[0]), close(in[1]);
    return Fail("pipe: " + linux_impl::ErrnoText(e));
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    return Fail("pipe: " + linux_impl::ErrnoText(e));
  }
  auto spawned = Spawn(*path, argv, "", {.in = in[0], .out = out[1], .err = err[1]});
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!spawned) {
    close(in[1]), close(out[0]), close(err[0]);
    return Fail("fork/exec " + *path + ": " + linux_impl::ErrnoText(spawned.error()));
  }
  const pid_t pid = *spawned;
  auto reap = [pid] {
    Release(pid);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return st;
  };

  RunResult result;
  int in_fd = in[1], out_fd = out[0], err_fd = err[0];
  std::size_t written = 0;
  const std::string_view input = options.input;
  if (input.empty()) CloseFd(in_fd);
  if (in_fd >= 0) SetNonBlocking(in_fd);
  SetNonBlocking(out_fd);
  SetNonBlocking(err_fd);
  int pidfd = PidfdOpen(pid);
  const int cancel_fd = options.canceller ? options.canceller->fd() : -1;
  bool killed = false;
  for (;;) {
    pollfd fds[5];
    int n = 0;
    int i_in = -1, i_out = -1, i_err = -1, i_pid = -1, i_cancel = -1;
    if (in_fd >= 0) i_in = n, fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) i_out = n, fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) i_err = n, fds[n++] = {err_fd, POLLIN, 0};
    if (pidfd >= 0) i_pid = n, fds[n++] = {pidfd, POLLIN, 0};
    if (cancel_fd >= 0 && !killed) i_cancel = n, fds[n++] = {cancel_fd, POLLIN, 0};
    // Without a pidfd the end of both pipes stands for the child's end.
    if (pidfd < 0 && out_fd < 0 && err_fd < 0) break;
    if (n == 0) break;
    int r = poll(fds, static_cast<nfds_t>(n), -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (i_cancel >= 0 && fds[i_cancel].revents) {
      kill(-pid, SIGKILL);  // not reaped yet, so the group id is still this child's
      killed = true;
      result.cancelled = true;
    }
    if (i_in >= 0 && fds[i_in].revents) {
      ssize_t w = WriteNoSigpipe(in_fd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) CloseFd(in_fd);
    }
    if (i_out >= 0 && fds[i_out].revents && !Drain(out_fd, result.out)) CloseFd(out_fd);
    if (i_err >= 0 && fds[i_err].revents && !Drain(err_fd, result.err)) CloseFd(err_fd);
    if (i_pid >= 0 && fds[i_pid].revents) {
      // The child has ended: everything it wrote is in the pipes now.
      if (out_fd >= 0) Drain(out_fd, result.out);
      if (err_fd >= 0) Drain(err_fd, result.err);
      break;
    }
  }
  CloseFd(in_fd);
  CloseFd(out_fd);
  CloseFd(err_fd);
  CloseFd(pidfd);
  int st = reap();
  if (WIFEXITED(st)) result.exit_status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) result.signal = WTERMSIG(st);
  return result;
}

}  // namespace kv::platform::linux_impl

// TCP client sockets on Linux.
#include "platform/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace kv::platform {
namespace {

// One non-blocking connect bounded by deadline; 0 on success, else an errno value (ETIMEDOUT, ECANCELED).
int ConnectOne(int fd, const addrinfo* ai, std::chrono::steady_clock::time_point deadline,
               const std::atomic<bool>* cancelled) {
  // The original flags are kept so that the descriptor can go back to its former mode after the
  // connect.
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return errno;
    for (;;) {
      if (cancelled && cancelled->load()) return ECANCELED;
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ETIMEDOUT;
      pollfd p{fd, POLLOUT, 0};
      // Waits in slices of at most 100 ms so that a cancel is noticed soon: with 250 ms left, the
      // polls last 100, 100 and about 50 ms.
      int n = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
      if (n < 0 && errno != EINTR) return errno;
      if (n > 0) break;
    }
    // Writable only means the attempt has ended; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    if (err != 0) return err;
  }
  if (fcntl(fd, F_SETFL, flags) < 0) return errno;
  return 0;
}

}  // namespace

// Tries the resolved addresses in order and returns the first connected descriptor, which the
// caller must close. If none connects, the last error decides the message.
Result<int> DialTcp(const std::string& host, int port, std::chrono::milliseconds timeout,
                    const std::atomic<bool>* cancelled) {
  std::string where = "dial tcp " + host + ":" + std::to_string(port) + ": ";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list); rc != 0) {
    return Fail(where + "lookup " + host + ": " + gai_strerror(rc));
  }
  // The clock starts after the lookup, and all addresses share this one deadline.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int last = ECONNREFUSED;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    last = ConnectOne(fd, ai, deadline, cancelled);
    if (last == 0) {
      freeaddrinfo(list);
      return fd;
    }
    close(fd);
    // Deadline and cancel flag hold for all addresses, so once either has struck, a further
    // attempt would end the same way.
    if (last == ETIMEDOUT || last == ECANCELED) break;
  }
  freeaddrinfo(list);
  if (last == ECANCELED) return Fail(where + "stopped");
  if (last == ETIMEDOUT) return Fail(where + "i/o timeout");
  return Fail(where + ErrnoText(last));
}

void SetNoDelay(int fd) {
  int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Setting close-on-exec at creation leaves no moment in which a fork and exec on another thread
// could inherit the descriptor.
int OpenSocket(int family, int type, int protocol) { return socket(family, type | SOCK_CLOEXEC, protocol); }

void SetCloseOnExec(int fd) {
  if (fd < 0) return;
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Ends both directions but keeps the descriptor number taken, so a thread blocked in a read wakes
// up; CloseSocket is still needed.
void ShutdownSocket(int fd) {
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace kv::platform

// QuitSignals on Linux: the handler only writes a byte into a socket pair, whose other end the event loop
// watches (a signal handler may call no Qt function).
#include "tray/unix_signals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace kv::tray {

const std::array<int, 3> kQuitSignals = {SIGTERM, SIGINT, SIGHUP};

namespace {

int pipeEnds[2] = {-1, -1};
struct sigaction earlier[kQuitSignals.size()];

void OnQuitSignal(int) {
  int saved = errno;
  char byte = 1;
  // A full socket already holds a wake-up; the byte is not needed then.
  [[maybe_unused]] ssize_t written = write(pipeEnds[1], &byte, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
  if (pipeEnds[0] >= 0) return;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0) {
    pipeEnds[0] = pipeEnds[1] = -1;
    return;
  }
  notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::drain);
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kQuitSignals.size(); ++i) sigaction(kQuitSignals[i], &action, &earlier[i]);
}

QuitSignals::~QuitSignals() {
  if (!notifier_) return;
  for (size_t i = 0; i < kQuitSignals.size(); ++i) sigaction(kQuitSignals[i], &earlier[i], nullptr);
  delete notifier_;
  notifier_ = nullptr;
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  pipeEnds[0] = pipeEnds[1] = -1;
}

void QuitSignals::drain() {
  char bytes[64];
  while (read(pipeEnds[0], bytes, sizeof bytes) > 0) {
  }
  emit received();
}

}  // namespace kv::tray

// Termination signals through a blocked mask and sigwait, so no handler runs in an arbitrary thread.
#include "platform/signals.h"

#include <csignal>
#include <ctime>

#include <pthread.h>

namespace kv::platform {
namespace {
sigset_t TerminationSet() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGHUP);
  return s;
}
}  // namespace

void BlockTerminationSignals() {
  sigset_t s = TerminationSet();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
  // A write to a closed socket must come back as EPIPE, never end the process.
  std::signal(SIGPIPE, SIG_IGN);
}

int WaitTerminationSignal() {
  sigset_t s = TerminationSet();
  int sig = 0;
  while (sigwait(&s, &sig) != 0) {
  }
  return sig;
}

std::optional<int> WaitTerminationSignal(std::chrono::milliseconds timeout) {
  sigset_t s = TerminationSet();
  timespec ts{static_cast<time_t>(timeout.count() / 1000), static_cast<long>((timeout.count() % 1000) * 1000000)};
  int sig = sigtimedwait(&s, nullptr, &ts);
  if (sig < 0) return std::nullopt;
  return sig;
}

}  // namespace kv::platform

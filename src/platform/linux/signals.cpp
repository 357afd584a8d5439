// Termination signals through a blocked mask and sigwait on one watcher thread.
#include "platform/signals.h"

#include <pthread.h>

#include <csignal>
#include <ctime>
#include <mutex>
#include <thread>

namespace kv::platform {
namespace {

sigset_t TerminationSet() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGQUIT);
  return s;
}

// The watcher thread is detached and may take a second signal while the process is ending, after static
// destructors have run: what it reads is therefore never destroyed.
struct Handler {
  std::mutex mu;
  std::function<void(int)> on_signal;
};
Handler& TheHandler() {
  static Handler* handler = new Handler;
  return *handler;
}

void DieOf(int sig) {
  std::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
}

}  // namespace

void BlockTerminationSignals() {
  sigset_t s = TerminationSet();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
  // A write to a closed socket must come back as EPIPE, never end the process.
  std::signal(SIGPIPE, SIG_IGN);
}

void StartSignalWatcher() {
  std::thread([] {
    sigset_t s = TerminationSet();
    for (;;) {
      int sig = 0;
      if (sigwait(&s, &sig) != 0) continue;
      std::function<void(int)> cb;
      {
        Handler& h = TheHandler();
        std::lock_guard lock(h.mu);
        cb = h.on_signal;
      }
      if (!cb) DieOf(sig);
      cb(sig);
    }
  }).detach();
}

void CatchTerminationSignals(std::function<void(int)> on_signal) {
  Handler& h = TheHandler();
  std::lock_guard lock(h.mu);
  h.on_signal = std::move(on_signal);
}

std::optional<int> WaitTerminationSignal(std::chrono::milliseconds timeout) {
  sigset_t s = TerminationSet();
  timespec ts{static_cast<time_t>(timeout.count() / 1000),
              static_cast<long>((timeout.count() % 1000) * 1000000)};
  int sig = sigtimedwait(&s, nullptr, &ts);
  if (sig < 0) return std::nullopt;
  return sig;
}

}  // namespace kv::platform

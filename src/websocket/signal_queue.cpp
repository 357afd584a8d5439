// The connect command's one-slot signal queue.
#include "websocket/signal_queue.h"

#include <csignal>

namespace kv::websocket {

bool SignalQueue::Put(int signo) {
  std::lock_guard lock(mu_);
  if (pending_) return false;
  pending_ = signo;
  // All waiters are woken, but the first to get the lock empties the slot and the others go back
  // to waiting.
  cv_.notify_all();
  return true;
}

int SignalQueue::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return pending_.has_value(); });
  int s = *pending_;
  // Frees the slot under the same lock, so one signal goes to one waiter and the next Put is
  // accepted.
  pending_.reset();
  return s;
}

std::optional<int> SignalQueue::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // False only when the slot is still empty at the timeout; a signal that arrives just then is
  // taken.
  if (!cv_.wait_for(lock, timeout, [&] { return pending_.has_value(); })) return std::nullopt;
  int s = *pending_;
  pending_.reset();
  return s;
}

int InterruptSignal() { return SIGINT; }

}  // namespace kv::websocket

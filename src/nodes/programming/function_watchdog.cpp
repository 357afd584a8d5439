// The script run's watchdog.
#include "nodes/programming/function_watchdog.h"

#include <algorithm>
#include <utility>

namespace kv::nodes::programming {

std::string_view InterruptText(Interrupt signal) {
  switch (signal) {
    case Interrupt::kTimedOut:
      return "Timeout";
    case Interrupt::kStopped:
      return "Stopped";
    case Interrupt::kNone:
      break;
  }
  return "";
}

bool InterruptQueue::Queue(Interrupt signal) {
  if (signal == Interrupt::kNone) return false;
  int empty = static_cast<int>(Interrupt::kNone);
  return signal_.compare_exchange_strong(empty, static_cast<int>(signal), std::memory_order_acq_rel);
}

Watchdog::Watchdog(std::shared_ptr<InterruptQueue> queue, std::chrono::milliseconds timeout,
                   std::function<bool()> running, std::chrono::milliseconds poll)
    : queue_(std::move(queue)), running_(std::move(running)) {
  auto now = std::chrono::steady_clock::now();
  // Held to about a century, so that no time point overflows.
  constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 366 * 100);
  auto deadline = now + std::min(timeout, kLongest);
  if (poll <= std::chrono::milliseconds::zero()) poll = std::chrono::milliseconds(1);
  task_ = std::thread([this, deadline, poll] { Watch(deadline, poll); });
}

Watchdog::~Watchdog() {
  Finish();
  if (task_.joinable()) task_.join();
}

void Watchdog::Finish() {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  cv_.notify_all();
}

void Watchdog::Watch(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds poll) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (finished_) return;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      queue_->Queue(Interrupt::kTimedOut);
      return;
    }
    bool running = true;
    try {
      running = !running_ || running_();
    } catch (...) {
      running = false;
    }
    if (!running) {
      queue_->Queue(Interrupt::kStopped);
      return;
    }
    cv_.wait_until(lock, std::min(deadline, now + poll), [this] { return finished_; });
  }
}

}  // namespace kv::nodes::programming

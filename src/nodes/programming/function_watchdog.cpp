// The script runs' watchdogs, kept by one task.
#include "nodes/programming/function_watchdog.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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

struct Watchdog::Watch {
  std::shared_ptr<InterruptQueue> queue;
  std::function<bool()> running;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds poll;
  std::chrono::steady_clock::time_point next_check;
};

namespace {

using Clock = std::chrono::steady_clock;
using Watch = Watchdog::Watch;

bool Running(const Watch& w) {
  try {
    return !w.running || w.running();
  } catch (...) {
    return false;
  }
}

// The one task that keeps the waits of all watchdogs. It sleeps until the earliest check or deadline of
// the runs it watches, and with no run to watch until one comes.
class Watcher {
 public:
  static Watcher& Get() {
    // Never destroyed: the task may still wait when the process ends.
    static Watcher* w = new Watcher;
    return *w;
  }

  void Add(std::shared_ptr<Watch> w) {
    std::lock_guard lock(mu_);
    Clock::time_point due = std::min(w->next_check, w->deadline);
    watches_.push_back(std::move(w));
    if (due >= planned_) return;  // the task wakes early enough for this run
    woken_ = true;
    cv_.notify_one();
  }

  void Remove(const Watch* w) {
    std::lock_guard lock(mu_);
    auto it = std::find_if(watches_.begin(), watches_.end(), [w](const auto& p) { return p.get() == w; });
    if (it != watches_.end()) watches_.erase(it);
  }

 private:
  Watcher() { std::thread([this] { Run(); }).detach(); }

  void Run() {
    std::unique_lock lock(mu_);
    bool linger = false;
    for (;;) {
      auto now = Clock::now();
      Clock::time_point earliest = Clock::time_point::max();
      for (auto it = watches_.begin(); it != watches_.end();) {
        Watch& w = **it;
        if (now >= w.deadline) {
          w.queue->Queue(Interrupt::kTimedOut);
          it = watches_.erase(it);
          continue;
        }
        if (now >= w.next_check) {
          if (!Running(w)) {
            w.queue->Queue(Interrupt::kStopped);
            it = watches_.erase(it);
            continue;
          }
          w.next_check = now + w.poll;
        }
        earliest = std::min({earliest, w.next_check, w.deadline});
        ++it;
      }
      // Runs often follow each other closely: after the last one ends, keep a wake planned for one more
      // default period, so that the next run need not wake the task.
      if (watches_.empty() && linger) earliest = now + std::chrono::milliseconds(250);
      linger = !watches_.empty();
      planned_ = earliest;
      if (earliest == Clock::time_point::max()) {
        cv_.wait(lock, [this] { return woken_; });
      } else {
        cv_.wait_until(lock, earliest, [this] { return woken_; });
      }
      woken_ = false;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Watch>> watches_;
  Clock::time_point planned_ = Clock::time_point::max();  // when the task wakes next by itself
  bool woken_ = false;
};

}  // namespace

Watchdog::Watchdog(std::shared_ptr<InterruptQueue> queue, std::chrono::milliseconds timeout,
                   std::function<bool()> running, std::chrono::milliseconds poll) {
  auto now = Clock::now();
  // Held to about a century, so that no time point overflows.
  constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 366 * 100);
  if (poll <= std::chrono::milliseconds::zero()) poll = std::chrono::milliseconds(1);
  auto w = std::make_shared<Watch>(
      Watch{std::move(queue), std::move(running), now + std::min(timeout, kLongest), poll, now + poll});
  if (timeout <= std::chrono::milliseconds::zero()) {
    w->queue->Queue(Interrupt::kTimedOut);
    return;
  }
  if (!Running(*w)) {
    w->queue->Queue(Interrupt::kStopped);
    return;
  }
  watch_ = std::move(w);
  Watcher::Get().Add(watch_);
}

Watchdog::~Watchdog() { Finish(); }

void Watchdog::Finish() {
  if (!watch_) return;
  Watcher::Get().Remove(watch_.get());
  watch_.reset();
}

}  // namespace kv::nodes::programming

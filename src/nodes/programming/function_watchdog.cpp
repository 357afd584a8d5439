// The script runs' watchdogs, kept by one task.
#include "nodes/programming/function_watchdog.h"

#include <algorithm>
#include <atomic>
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

// The watches of the runs under way on one thread. Runs start and end on many threads at once, each a few
// microseconds long: each thread keeps its own list, so starting and ending a run takes a lock that only
// the watching task shares, every quarter second or so.
struct ThreadWatches {
  std::mutex mu;
  std::vector<std::shared_ptr<Watchdog::Watch>> watches;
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

  // The list the watch went into, for Remove.
  std::shared_ptr<ThreadWatches> Add(std::shared_ptr<Watch> w) {
    std::shared_ptr<ThreadWatches> list = Mine();
    Clock::time_point due = std::min(w->next_check, w->deadline);
    {
      std::lock_guard lock(list->mu);
      list->watches.push_back(std::move(w));
    }
    // The task wakes early enough for this run unless it planned to wake later (or not at all).
    if (due.time_since_epoch().count() >= planned_.load(std::memory_order_acquire)) return list;
    std::lock_guard lock(mu_);
    woken_ = true;
    cv_.notify_one();
    return list;
  }

  void Remove(ThreadWatches& list, const Watch* w) {
    std::lock_guard lock(list.mu);
    auto& v = list.watches;
    auto it = std::find_if(v.begin(), v.end(), [w](const auto& p) { return p.get() == w; });
    if (it != v.end()) v.erase(it);
  }

 private:
  Watcher() {
    std::thread([this] { Run(); }).detach();
  }

  std::shared_ptr<ThreadWatches> Mine() {
    thread_local std::shared_ptr<ThreadWatches> mine;
    if (!mine) {
      mine = std::make_shared<ThreadWatches>();
      std::lock_guard lock(mu_);
      lists_.push_back(mine);
    }
    return mine;
  }

  void Run() {
    std::unique_lock lock(mu_);
    bool linger = false;
    for (;;) {
      // Planned as soon as possible while this pass runs: a run added meanwhile wakes the task again.
      planned_.store(Clock::time_point::min().time_since_epoch().count(), std::memory_order_release);
      auto now = Clock::now();
      Clock::time_point earliest = Clock::time_point::max();
      bool any = false;
      for (auto list = lists_.begin(); list != lists_.end();) {
        {
          std::lock_guard list_lock((*list)->mu);
          auto& v = (*list)->watches;
          for (auto it = v.begin(); it != v.end();) {
            Watch& w = **it;
            if (now >= w.deadline) {
              w.queue->Queue(Interrupt::kTimedOut);
              it = v.erase(it);
              continue;
            }
            if (now >= w.next_check) {
              if (!Running(w)) {
                w.queue->Queue(Interrupt::kStopped);
                it = v.erase(it);
                continue;
              }
              w.next_check = now + w.poll;
            }
            earliest = std::min({earliest, w.next_check, w.deadline});
            ++it;
          }
          any = any || !v.empty();
          // The thread has ended and left nothing to watch: its list goes.
          if (v.empty() && list->use_count() == 1) {
            list = lists_.erase(list);
            continue;
          }
        }
        ++list;
      }
      // Runs often follow each other closely: after the last one ends, keep a wake planned for one more
      // default period, so that the next run need not wake the task.
      if (!any && linger) earliest = now + std::chrono::milliseconds(250);
      linger = any;
      planned_.store(earliest.time_since_epoch().count(), std::memory_order_release);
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
  std::vector<std::shared_ptr<ThreadWatches>> lists_;
  // When the task wakes next by itself (a steady-clock count); runs due earlier wake it.
  std::atomic<Clock::rep> planned_{Clock::time_point::max().time_since_epoch().count()};
  bool woken_ = false;
};

}  // namespace

namespace {
// The watch of the thread's last finished run, which no one else holds any more: the next run on the
// thread takes it rather than making one (a run is a few microseconds; the allocation is a good part).
thread_local std::shared_ptr<Watch> spare_watch;
}  // namespace

Watchdog::Watchdog(std::shared_ptr<InterruptQueue> queue, std::chrono::milliseconds timeout,
                   std::function<bool()> running, std::chrono::milliseconds poll) {
  auto now = Clock::now();
  // Held to about a century, so that no time point overflows.
  constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 366 * 100);
  if (poll <= std::chrono::milliseconds::zero()) poll = std::chrono::milliseconds(1);
  std::shared_ptr<Watch> w = std::move(spare_watch);
  if (!w) w = std::make_shared<Watch>();
  w->queue = std::move(queue);
  w->running = std::move(running);
  w->deadline = now + std::min(timeout, kLongest);
  w->poll = poll;
  w->next_check = now + poll;
  if (timeout <= std::chrono::milliseconds::zero()) {
    w->queue->Queue(Interrupt::kTimedOut);
    return;
  }
  if (!Running(*w)) {
    w->queue->Queue(Interrupt::kStopped);
    return;
  }
  watch_ = std::move(w);
  list_ = Watcher::Get().Add(watch_);
}

Watchdog::~Watchdog() { Finish(); }

void Watchdog::Finish() {
  if (!watch_) return;
  Watcher::Get().Remove(*list_, watch_.get());
  list_.reset();
  // Out of the list, the watch is this run's alone (the watching task holds none outside the list).
  if (watch_.use_count() == 1) {
    watch_->queue.reset();
    watch_->running = nullptr;
    spare_watch = std::move(watch_);
  }
  watch_.reset();
}

}  // namespace kv::nodes::programming

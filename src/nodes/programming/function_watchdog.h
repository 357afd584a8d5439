// The watchdog of one script run: a task that interrupts the run when it outlasts its time-out or when no
// flow is running any more, by putting a signal on the run's own interrupt queue.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace kv::nodes::programming {

// The signals a watchdog sends.
enum class Interrupt { kNone, kTimedOut, kStopped };

// The texts of the two signals: "Timeout" and "Stopped"; kNone gives "".
std::string_view InterruptText(Interrupt signal);

// The interrupt queue of one run. It holds one entry: the first signal is kept and later ones are dropped,
// so queueing never blocks. Safe from any thread.
class InterruptQueue {
 public:
  // False when a signal was already queued (this one is dropped) or signal is kNone.
  bool Queue(Interrupt signal);
  Interrupt Pending() const { return static_cast<Interrupt>(signal_.load(std::memory_order_acquire)); }

 private:
  std::atomic<int> signal_{static_cast<int>(Interrupt::kNone)};
};

// Started for one run; ends when the run is marked finished (at the latest in the destructor, which waits
// for the task). Until then it checks, at once and after every wait of at most `poll`: finished -> end;
// the time-out passed -> queue kTimedOut and end; running() false -> queue kStopped and end. A zero or
// negative time-out has passed at the first check.
class Watchdog {
 public:
  Watchdog(std::shared_ptr<InterruptQueue> queue, std::chrono::milliseconds timeout,
           std::function<bool()> running, std::chrono::milliseconds poll = std::chrono::milliseconds(250));
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Marks the run as finished; the task ends promptly. Repeated calls are harmless.
  void Finish();

 private:
  void Watch(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds poll);

  std::shared_ptr<InterruptQueue> queue_;
  std::function<bool()> running_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;
  std::thread task_;
};

}  // namespace kv::nodes::programming

// The watchdog of one script run, which interrupts the run when it outlasts its time-out or when no
// flow is running any more, by putting a signal on the run's own interrupt queue.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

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

struct ThreadWatches;

// Started for one run; ends when the run is marked finished (at the latest in the destructor; after
// either no signal comes any more). It checks at once, in the constructor, and then after every wait of at
// most `poll`: the time-out passed -> queue kTimedOut and end; running() false (or throwing) -> queue
// kStopped and end. A zero or negative time-out has passed at the first check.
//
// The waits of every watchdog are kept by one task of the process, started with the first watchdog, so a
// run costs no thread of its own: a function node handles a message in microseconds, while a new thread
// can wait milliseconds for the scheduler on a loaded machine.
class Watchdog {
 public:
  Watchdog(std::shared_ptr<InterruptQueue> queue, std::chrono::milliseconds timeout,
           std::function<bool()> running, std::chrono::milliseconds poll = std::chrono::milliseconds(250));
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Marks the run as finished; no signal is queued after it returns. Repeated calls are harmless.
  void Finish();

  struct Watch;

 private:
  std::shared_ptr<Watch> watch_;         // null once finished or signalled at the first check
  std::shared_ptr<ThreadWatches> list_;  // where watch_ is kept
};

}  // namespace kv::nodes::programming

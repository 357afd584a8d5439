// Strands and the pool that runs them.
#include "messaging/delivery.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "logging/diag_log.h"
#include "platform/cpus.h"
#include "platform/memory.h"

namespace kv::messaging {
namespace {

// How many messages a strand handles before the thread looks at the others.
constexpr int kBatch = 256;
// How long the run queue may wait, every thread busy, before the pool grows.
constexpr auto kStallBeforeGrowing = std::chrono::milliseconds(2);
// How long a thread beyond the base count stays idle before it ends.
constexpr auto kIdleBeforeEnding = std::chrono::seconds(10);
// How long a thread that has handled messages stays idle before it hands the memory freed meanwhile back
// to the system: its allocator would otherwise do so only when the thread allocates again, and a stopped
// flow leaves its threads idle with what its queues held.
constexpr auto kIdleBeforeGivingBack = std::chrono::seconds(1);
// A bound on the pool, far above what blocking handlers of a flow need.
constexpr int kMostWorkers = 2048;
// How long a thread that ran out of work watches the run queue before it sleeps: messages going along a
// chain make a strand runnable every few microseconds, and taking it while awake saves the wake-up.
constexpr auto kSpin = std::chrono::microseconds(40);

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

struct WorkerSlot {
  std::shared_ptr<Strand> next;  // runs after the strand being run, on this thread
  Strand* current = nullptr;
  bool worked = false;  // since the thread last gave memory back
  // Handler calls this thread has finished, written by this thread only and read by the monitor: a
  // thread working through a long batch of one strand is making progress although it takes no strand
  // off the run queue meanwhile.
  std::atomic<std::uint64_t> handled{0};
};
thread_local WorkerSlot* tl_slot = nullptr;

class Pool {
 public:
  static Pool& Get() {
    static Pool* pool = new Pool;  // lives to the end of the process, threads and all
    return *pool;
  }

  void Schedule(std::shared_ptr<Strand> s) {
    WorkerSlot* slot = tl_slot;
    // On a worker whose own strand has nothing more to do: this thread takes it next, no wake-up.
    if (slot && !slot->next && (!slot->current || !slot->current->HasMore())) {
      slot->next = std::move(s);
      return;
    }
    Push(std::move(s));
  }

 private:
  Pool() : base_(std::max(2, platform::UsableCpus())) {}

  void Push(std::shared_ptr<Strand> s) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(s));
    queued_.store(queue_.size(), std::memory_order_relaxed);
    // A thread watching the queue takes one strand each; wake a sleeping one for what is beyond them.
    bool wake = idle_ > 0 && queue_.size() > static_cast<std::size_t>(spinning_);
    if (!wake && workers_ < base_) StartWorker();
    // Idle threads count down only once they have woken: more queued than they and the threads on
    // their way can take, and the monitor looks after the rest.
    bool watch = queue_.size() > static_cast<std::size_t>(idle_ + starting_ + spinning_);
    if (watch && !monitor_started_) {
      monitor_started_ = true;
      std::thread([this] { Monitor(); }).detach();
    }
    lock.unlock();
    if (wake) work_cv_.notify_one();
    if (watch) monitor_cv_.notify_one();
  }

  // Under mu_.
  void StartWorker() {
    ++workers_;
    ++starting_;
    std::thread([this] { Work(); }).detach();
  }

  std::shared_ptr<Strand> Pop(std::unique_lock<std::mutex>& lock, bool& quit) {
    // Half the base count of threads at most watch; the others sleep at once.
    if (queue_.empty() && spinning_ < std::max(1, base_ / 2)) {
      ++spinning_;
      lock.unlock();
      auto until = std::chrono::steady_clock::now() + kSpin;
      for (int i = 0; queued_.load(std::memory_order_relaxed) == 0; ++i) {
        Relax();
        if ((i & 15) == 15 && std::chrono::steady_clock::now() >= until) break;
      }
      lock.lock();
      --spinning_;
    }
    while (queue_.empty()) {
      ++idle_;
      if (tl_slot && tl_slot->worked) {
        bool woken = work_cv_.wait_for(lock, kIdleBeforeGivingBack, [&] { return !queue_.empty(); });
        --idle_;
        if (woken) break;
        tl_slot->worked = false;
        lock.unlock();
        platform::ReturnFreeMemory();
        lock.lock();
        continue;
      }
      bool woken = work_cv_.wait_for(lock, kIdleBeforeEnding, [&] { return !queue_.empty(); });
      --idle_;
      if (!woken && workers_ > base_) {
        --workers_;
        quit = true;
        return nullptr;
      }
    }
    auto s = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_relaxed);
    ++progress_;
    return s;
  }

  void Work() {
    WorkerSlot slot;
    tl_slot = &slot;
    {
      std::lock_guard lock(mu_);
      --starting_;
      slots_.push_back(&slot);
    }
    while (true) {
      std::shared_ptr<Strand> s = std::move(slot.next);
      if (!s) {
        std::unique_lock lock(mu_);
        bool quit = false;
        s = Pop(lock, quit);
        if (quit) break;
      }
      slot.current = s.get();
      bool more = s->Run(kBatch);
      slot.current = nullptr;
      slot.worked = true;
      if (!more) continue;
      // Back of the queue, behind the others; this thread goes on with what it made runnable, if any.
      Push(std::move(s));
    }
    {
      std::lock_guard lock(mu_);
      slots_.erase(std::find(slots_.begin(), slots_.end(), &slot));
    }
    tl_slot = nullptr;
  }

  // Grows the pool while runnable strands wait and no thread has taken any for a while.
  void Monitor() {
    std::unique_lock lock(mu_);
    while (true) {
      // Woken by a push that found no free thread; watches until the queue is empty again.
      monitor_cv_.wait(lock, [&] { return !queue_.empty(); });
      std::uint64_t seen = Progress();
      lock.unlock();
      std::this_thread::sleep_for(kStallBeforeGrowing);
      lock.lock();
      if (!Stalled() || Progress() != seen) continue;
      int add = std::min<int>(static_cast<int>(queue_.size()), kMostWorkers - workers_);
      for (int i = 0; i < add; ++i) StartWorker();
    }
  }

  // Under mu_: strands taken off the run queue and handler calls finished, all threads together.
  std::uint64_t Progress() const {
    std::uint64_t n = progress_;
    for (const WorkerSlot* slot : slots_) n += slot->handled.load(std::memory_order_relaxed);
    return n;
  }

  // Under mu_: strands wait and no thread is free or on its way.
  bool Stalled() const { return !queue_.empty() && idle_ == 0 && starting_ == 0; }

  const int base_;
  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable monitor_cv_;
  std::deque<std::shared_ptr<Strand>> queue_;
  int workers_ = 0;
  int idle_ = 0;
  int starting_ = 0;                      // started, not yet taking work
  int spinning_ = 0;                      // out of work, watching queued_ before they sleep
  std::atomic<std::size_t> queued_{0};    // queue_.size(), to watch without the lock
  std::uint64_t progress_ = 0;            // strands taken off the run queue
  std::vector<const WorkerSlot*> slots_;  // of the running threads
  bool monitor_started_ = false;
};

}  // namespace

void ScheduleStrand(std::shared_ptr<Strand> strand) { Pool::Get().Schedule(std::move(strand)); }

Strand::Strand(std::string subject, std::function<void(const Msg&)> handler, bool takes_plain_alone)
    : subject_(std::move(subject)), takes_plain_alone_(takes_plain_alone), handler_(std::move(handler)) {}

void Strand::Deliver(std::string_view subject, std::string_view reply, std::string_view data,
                     std::optional<std::string_view> plain) {
  if (plain && plain->size() > kMostPlainKept) plain.reset();
  // Made before the lock is taken, so that the thread taking messages off the queue meanwhile does not
  // wait for the copy (and is not put to sleep by it).
  Item item;
  item.bytes.reserve(subject.size() + reply.size() + data.size() + (plain ? plain->size() : 0));
  item.bytes.append(subject).append(reply).append(data);
  if (plain) item.bytes.append(*plain);
  item.subject_size = subject.size();
  item.reply_size = reply.size();
  item.data_size = data.size();
  item.counted = data.empty() && plain ? plain->size() : data.size();
  item.has_plain = plain.has_value();
  Queue(std::move(item));
}

void Strand::DeliverTaking(std::string_view subject, std::string_view reply, std::string_view data,
                           std::string& plain) {
  if (plain.size() > kMostPlainKept) return Deliver(subject, reply, data, std::nullopt);
  Item item;
  item.bytes.reserve(subject.size() + reply.size() + data.size());
  item.bytes.append(subject);
  if (!reply.empty()) item.bytes.append(reply);
  if (!data.empty()) item.bytes.append(data);
  item.subject_size = subject.size();
  item.reply_size = reply.size();
  item.data_size = data.size();
  item.counted = data.empty() ? plain.size() : data.size();
  item.has_plain = true;
  item.plain_apart = true;
  item.plain = std::move(plain);
  Queue(std::move(item));
}

void Strand::Queue(Item&& item) {
  bool began_dropping = false;
  std::uint64_t stretch_ended = 0;  // how many the stretch of dropping that this message ends dropped
  bool schedule = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (queue_.size() >= static_cast<std::size_t>(kPendingMsgsLimit) ||
        queued_bytes_ + item.counted > static_cast<std::size_t>(kPendingBytesLimit)) {
      began_dropping = dropped_++ == 0;
    } else {
      stretch_ended = std::exchange(dropped_, 0);
      queued_bytes_ += item.counted;
      queue_.push_back(std::move(item));
      schedule = !scheduled_;
      scheduled_ = true;
    }
  }
  if (began_dropping) ReportDropped({.subject = subject_, .count = 1});
  if (stretch_ended != 0) ReportDropped({.subject = subject_, .count = stretch_ended, .ended = true});
  if (schedule) ScheduleStrand(shared_from_this());
}

void Strand::Close() {
  std::function<void(const Msg&)> released;
  std::uint64_t stretch_ended = 0;
  {
    std::lock_guard lock(mu_);
    if (!closed_) stretch_ended = std::exchange(dropped_, 0);
    closed_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    if (!running_) released = std::move(handler_);
  }
  if (stretch_ended != 0) ReportDropped({.subject = subject_, .count = stretch_ended, .ended = true});
}

void Strand::WaitIdle(std::chrono::milliseconds most) {
  if (tl_slot && tl_slot->current == this) return;
  auto until = std::chrono::steady_clock::now() + most;
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(mu_);
      if (!running_) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool Strand::HasMore() {
  std::lock_guard lock(mu_);
  return !closed_ && !queue_.empty();
}

bool Strand::Run(int most) {
  std::function<void(const Msg&)> released;  // let go after the lock, as its captures may be large
  std::unique_lock lock(mu_);
  for (int i = 0; i < most; ++i) {
    if (closed_ || queue_.empty()) {
      scheduled_ = false;
      return false;
    }
    {
      Item item = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= item.counted;
      running_ = true;
      lock.unlock();
      std::string_view all = item.bytes;
      std::size_t data_at = item.subject_size + item.reply_size;
      Msg msg{all.substr(0, item.subject_size), all.substr(item.subject_size, item.reply_size),
              all.substr(data_at, item.data_size)};
      if (item.has_plain)
        msg.plain = item.plain_apart ? std::string_view(item.plain) : all.substr(data_at + item.data_size);
      try {
        handler_(msg);
      } catch (const std::exception& e) {
        // Handlers guard themselves; this only keeps an escaped exception from ending the thread.
        logging::DiagLog(std::string("subscription handler failed: ") + e.what());
      } catch (...) {
        logging::DiagLog("subscription handler failed");
      }
    }
    if (tl_slot)
      tl_slot->handled.store(tl_slot->handled.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // One lock both ends this message and takes the next.
    lock.lock();
    running_ = false;
    if (closed_) {
      released = std::move(handler_);
      scheduled_ = false;
      lock.unlock();
      return false;
    }
  }
  if (closed_ || queue_.empty()) {
    scheduled_ = false;
    return false;
  }
  return true;
}

}  // namespace kv::messaging

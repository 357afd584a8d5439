// A shared mutex for data that many threads read at once and that is seldom changed: each thread takes
// the shared side of one of several locks of its own cache line, so readers on different threads do not
// contend for one counter; a writer takes them all. Works with std::shared_lock and std::unique_lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <shared_mutex>

namespace kv::platform {

class ReadMostlyMutex {
 public:
  void lock_shared() { Mine().lock_shared(); }
  void unlock_shared() { Mine().unlock_shared(); }
  void lock() {
    for (Shard& s : shards_) s.mu.lock();
  }
  void unlock() {
    for (Shard& s : shards_) s.mu.unlock();
  }

 private:
  static constexpr std::size_t kShards = 16;
  struct alignas(64) Shard {
    std::shared_mutex mu;
  };
  // A thread's shard, the same for the thread's whole life.
  std::shared_mutex& Mine() {
    static std::atomic<std::size_t> next{0};
    thread_local std::size_t index = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    return shards_[index].mu;
  }
  Shard shards_[kShards];
};

}  // namespace kv::platform

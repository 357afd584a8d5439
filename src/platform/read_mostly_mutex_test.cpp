// The read-mostly mutex: readers on many threads together, a writer alone.
#include "platform/read_mostly_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::platform {
namespace {

TEST(ReadMostlyMutexTest, AWriterNeverMeetsAReader) {
  ReadMostlyMutex mu;
  long a = 0, b = 0;  // equal whenever no writer holds the lock
  std::atomic<bool> torn{false};
  std::atomic<int> readers_in{0};
  std::atomic<int> most_readers_in{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::shared_lock lock(mu);
        int in = ++readers_in;
        int seen = most_readers_in.load();
        while (in > seen && !most_readers_in.compare_exchange_weak(seen, in)) {
        }
        if (a != b) torn = true;
        // The count drops while the shared lock is still held, so a writer that gets in must find
        // it at zero.
        --readers_in;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) {
      std::unique_lock lock(mu);
      // A reader inside at this point means that the writer did not exclude every shard.
      if (readers_in.load() != 0) torn = true;
      ++a;
      // Yielding between the two increments widens the time in which a and b differ, so a reader
      // let in wrongly is likely to notice.
      std::this_thread::yield();
      ++b;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(a, 2000);
  EXPECT_EQ(b, 2000);
}

TEST(ReadMostlyMutexTest, AWriterWaitsForTheReaderOfAnotherThread) {
  ReadMostlyMutex mu;
  std::atomic<bool> written{false};
  std::shared_lock reading(mu);
  std::thread writer([&] {
    std::unique_lock lock(mu);
    written = true;
  });
  // Gives the writer time to reach the lock; it has to wait although it runs on another thread
  // than the reader.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(written);
  // Must come before join, which would otherwise wait forever for a blocked writer.
  reading.unlock();
  writer.join();
  EXPECT_TRUE(written);
}

}  // namespace
}  // namespace kv::platform

// The scheduler's timer thread: real every-second runs, and a prompt stop even with a waiting job.
#include "nodes/trigger/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kv::nodes::trigger {
namespace {

using namespace std::chrono;

TEST(SchedulerTest, RejectsBadSpec) {
  Scheduler s;
  auto r = s.Add("* * *", [](std::stop_token) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "expected 6 fields separated by single spaces, found 3: \"* * *\"");
}

TEST(SchedulerTest, RunsEverySecondOnItsOwnThreadsUntilStopped) {
  Scheduler s;
  std::mutex mu;
  std::condition_variable cv;
  int runs = 0;
  std::thread::id caller = std::this_thread::get_id(), runner;
  ASSERT_TRUE(s.Add("* * * * * *", [&](std::stop_token) {
    std::lock_guard lock(mu);
    ++runs;
    runner = std::this_thread::get_id();
    cv.notify_all();
  }));
  EXPECT_FALSE(s.Running());
  s.Start();
  EXPECT_TRUE(s.Running());
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, seconds(5), [&] { return runs >= 2; }));
    EXPECT_NE(runner, caller);
  }
  s.Stop();
  EXPECT_FALSE(s.Running());
  int after_stop;
  {
    std::lock_guard lock(mu);
    after_stop = runs;
  }
  std::this_thread::sleep_for(milliseconds(1200));
  std::lock_guard lock(mu);
  EXPECT_EQ(runs, after_stop);
}

TEST(SchedulerTest, StopEndsTimerAndWaitingJobsPromptly) {
  Scheduler s;
  std::atomic<int> started{0}, ended{0};
  ASSERT_TRUE(s.Add("* * * * * *", [&](std::stop_token stop) {
    ++started;
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });  // waits until the scheduler stops
    ++ended;
  }));
  // A second job far ahead keeps the timer thread asleep on a long wait.
  ASSERT_TRUE(s.Add("0 0 0 1 1 *", [](std::stop_token) {}));
  s.Start();
  auto deadline = steady_clock::now() + seconds(5);
  while (started.load() == 0 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_GE(started.load(), 1);
  auto t0 = steady_clock::now();
  s.Stop();
  EXPECT_LT(steady_clock::now() - t0, seconds(2));
  EXPECT_EQ(ended.load(), started.load());
}

TEST(SchedulerTest, StopWithoutStartAndTwiceIsHarmless) {
  Scheduler s;
  ASSERT_TRUE(s.Add("0 0 0 1 1 *", [](std::stop_token) {}));
  s.Stop();
  s.Stop();
  s.Start();  // after Stop: nothing starts
  EXPECT_FALSE(s.Running());
  Scheduler idle;
  idle.Start();
  auto t0 = steady_clock::now();
  idle.Stop();  // no job at all: the thread waits without a deadline and still ends at once
  EXPECT_LT(steady_clock::now() - t0, seconds(2));
}

}  // namespace
}  // namespace kv::nodes::trigger

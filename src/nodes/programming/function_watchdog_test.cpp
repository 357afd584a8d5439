// The run watchdog: which signal it queues and when, and that the queue keeps only the first signal.
#include "nodes/programming/function_watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kv::nodes::programming {
namespace {

using namespace std::chrono;

// Waits until the queue holds a signal, at most 10 s.
Interrupt AwaitSignal(const InterruptQueue& q) {
  auto until = steady_clock::now() + seconds(10);
  while (q.Pending() == Interrupt::kNone && steady_clock::now() < until)
    std::this_thread::sleep_for(milliseconds(2));
  return q.Pending();
}

TEST(WatchdogTest, QueuesTheSignalOfWhatEndedTheRun) {
  struct Case {
    const char* name;
    milliseconds timeout;
    bool running;
    Interrupt want;
  } cases[] = {
      {"time-out passes", milliseconds(30), true, Interrupt::kTimedOut},
      {"negative time-out has passed at once", milliseconds(-1000), true, Interrupt::kTimedOut},
      {"no flow running", hours(1), false, Interrupt::kStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = std::make_shared<InterruptQueue>();
    bool running = c.running;
    Watchdog dog(
        q, c.timeout, [running] { return running; }, milliseconds(5));
    EXPECT_EQ(AwaitSignal(*q), c.want);
  }
}

TEST(WatchdogTest, NoticesAFlowStopAtTheNextPoll) {
  auto q = std::make_shared<InterruptQueue>();
  std::atomic<bool> running{true};
  Watchdog dog(
      q, hours(1), [&] { return running.load(); }, milliseconds(5));
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(q->Pending(), Interrupt::kNone);
  running = false;
  EXPECT_EQ(AwaitSignal(*q), Interrupt::kStopped);
}

TEST(WatchdogTest, AFinishedRunGetsNoSignal) {
  auto q = std::make_shared<InterruptQueue>();
  {
    Watchdog dog(q, hours(1), [] { return true; });
    dog.Finish();
    dog.Finish();
  }  // joins the task, which ended without queueing
  EXPECT_EQ(q->Pending(), Interrupt::kNone);
  // A watchdog that a throwing run-state check would otherwise confuse counts that as no flow running.
  auto thrown = std::make_shared<InterruptQueue>();
  Watchdog dog(
      thrown, hours(1), []() -> bool { throw std::runtime_error("no"); }, milliseconds(5));
  EXPECT_EQ(AwaitSignal(*thrown), Interrupt::kStopped);
}

// Each thread keeps its own watches: runs on threads the task has not seen, on threads that have ended
// since, and finished runs beside running ones all get what they should.
TEST(WatchdogTest, WatchesRunsOnManyThreads) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::thread> threads;
    std::vector<Interrupt> seen(8, Interrupt::kNone);
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&seen, t] {
        auto finished = std::make_shared<InterruptQueue>();
        Watchdog early(
            finished, hours(1), [] { return true; }, milliseconds(5));
        auto q = std::make_shared<InterruptQueue>();
        Watchdog dog(
            q, milliseconds(20 + 5 * t), [] { return true; }, milliseconds(5));
        early.Finish();
        seen[t] = AwaitSignal(*q);
        if (finished->Pending() != Interrupt::kNone) seen[t] = Interrupt::kStopped;
      });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(seen[t], Interrupt::kTimedOut) << t;
  }
}

TEST(InterruptQueueTest, KeepsTheFirstSignalOnly) {
  InterruptQueue q;
  EXPECT_FALSE(q.Queue(Interrupt::kNone));
  EXPECT_EQ(q.Pending(), Interrupt::kNone);
  EXPECT_TRUE(q.Queue(Interrupt::kStopped));
  EXPECT_FALSE(q.Queue(Interrupt::kTimedOut));
  EXPECT_EQ(q.Pending(), Interrupt::kStopped);
  EXPECT_EQ(InterruptText(Interrupt::kTimedOut), "Timeout");
  EXPECT_EQ(InterruptText(Interrupt::kStopped), "Stopped");
}

}  // namespace
}  // namespace kv::nodes::programming

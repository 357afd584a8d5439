#include "websocket/rate_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kv::websocket {
namespace {

using std::chrono::milliseconds;

// Time stands still until someone sleeps or the test advances it.
class FakeClock final : public Clock {
 public:
  TimePoint Now() override { return now_; }
  void Sleep(Duration d) override {
    sleeps.push_back(d);
    now_ += d;
  }
  void Advance(Duration d) { now_ += d; }
  // A waiting taker that is to leave does so before its time has passed.
  bool WaitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, TimePoint until,
                 const std::function<bool()>& cancelled) override {
    if (cancelled && cancelled()) return true;
    Sleep(until - now_);
    return false;
  }
  milliseconds Ms(TimePoint t) const { return std::chrono::duration_cast<milliseconds>(t - start_); }

  std::vector<Duration> sleeps;

 private:
  TimePoint start_ = TimePoint{} + std::chrono::hours(1);
  TimePoint now_ = start_;
};

TEST(RateLimiterTest, FirstTakeAtOnceThenFortyMillisecondSpacing) {
  FakeClock clock;
  RateLimiter rl(25, 10, clock);
  std::vector<milliseconds> at;
  for (int i = 0; i < 5; ++i) at.push_back(clock.Ms(*rl.Take()));
  EXPECT_EQ(at, (std::vector<milliseconds>{milliseconds(0), milliseconds(40), milliseconds(80),
                                           milliseconds(120), milliseconds(160)}));
  EXPECT_EQ(clock.sleeps.size(), 4u);
}

TEST(RateLimiterTest, QuietSpellGivesCreditOfAtMostTenTakes) {
  struct Case {
    int quiet_ms;  // time after the next take was due
    int at_once;   // takes that then return without waiting
  } cases[] = {{0, 1}, {39, 1}, {40, 2}, {120, 4}, {399, 10}, {400, 11}, {5000, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quiet_ms);
    FakeClock clock;
    RateLimiter rl(25, 10, clock);
    rl.Take();
    rl.Take();  // the spacing is running: the next take is due 40 ms after this one
    clock.Advance(milliseconds(40 + c.quiet_ms));
    clock.sleeps.clear();
    Clock::TimePoint burst = clock.Now();
    int at_once = 0;
    while (at_once < 100 && rl.Take() == burst && clock.sleeps.empty()) ++at_once;
    EXPECT_EQ(at_once, c.at_once);
    // The spacing resumes after the burst.
    ASSERT_EQ(clock.sleeps.size(), 1u);
    Clock::TimePoint before = clock.Now();
    EXPECT_EQ(*rl.Take() - before, milliseconds(40));
  }
}

TEST(RateLimiterTest, ConcurrentTakersAreSerialisedAndSpaced) {
  RateLimiter rl(100, 0);  // real clock, 10 ms apart, no credit
  std::mutex mu;
  std::vector<Clock::TimePoint> at;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 3; ++j) {
        auto t = *rl.Take();
        std::lock_guard lock(mu);
        at.push_back(t);
      }
    });
  for (auto& t : threads) t.join();
  std::sort(at.begin(), at.end());
  ASSERT_EQ(at.size(), 12u);
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], milliseconds(10));
}

// A clock whose sleeps hold the sleeper until the test lets it go; time moves only by sleeping.
class GateClock final : public Clock {
 public:
  TimePoint Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Sleep(Duration d) override {
    std::unique_lock lock(mu_);
    ++sleeping_;
    ++sleeps_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    --sleeping_;
    now_ += d;
  }
  void WaitForSleeper() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return sleeping_ > 0; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  int sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  TimePoint now_ = TimePoint{} + std::chrono::hours(1);
  int sleeping_ = 0;
  int sleeps_ = 0;
  bool open_ = false;
};

// The end of the connection: takers queued behind the one sleeping out its spacing leave without waiting
// their turn (their pushes would be dropped anyway), so nothing is held up at shutdown.
TEST(RateLimiterTest, TakersQueuedWhenTheConnectionEndsLeaveWithoutWaiting) {
  GateClock clock;
  RateLimiter rl(25, 0, clock);
  ASSERT_TRUE(rl.Take());
  std::atomic<bool> ended{false};
  auto gone = [&] { return ended.load(); };
  std::vector<std::thread> takers;
  takers.emplace_back([&] { (void)rl.Take(gone); });
  clock.WaitForSleeper();
  for (int i = 0; i < 4; ++i) takers.emplace_back([&] { (void)rl.Take(gone); });
  ended = true;
  clock.Open();
  rl.Wake();
  for (auto& t : takers) t.join();
  EXPECT_EQ(clock.sleeps(), 1) << "only the take that was sleeping when the connection ended waited";
}

TEST(RateLimiterTest, ATakerThatLeavesDoesNotUseItsTurn) {
  FakeClock clock;
  RateLimiter rl(25, 10, clock);
  ASSERT_TRUE(rl.Take());
  bool leave = true;
  EXPECT_EQ(rl.Take([&] { return leave; }), std::nullopt);
  EXPECT_TRUE(clock.sleeps.empty());
  // The next take comes 40 ms after the first, as if the one that left had never come.
  EXPECT_EQ(clock.Ms(*rl.Take()), milliseconds(40));
  leave = false;
  EXPECT_EQ(clock.Ms(*rl.Take([&] { return leave; })), milliseconds(80));
}

TEST(RateLimiterTest, WakeSendsAwayTheWaitingTakersThatAreToLeave) {
  // Real clock, one take a second, no credit: the first take is at once, the others would wait.
  RateLimiter rl(1, 0);
  ASSERT_TRUE(rl.Take());
  std::atomic<bool> leave{false};
  std::vector<std::optional<Clock::TimePoint>> got(3);
  std::atomic<bool> asked[3] = {};  // each taker has looked once, under the limiter's lock, and waits
  std::vector<std::thread> takers;
  for (int i = 0; i < 3; ++i) {
    takers.emplace_back([&, i] {
      got[i] = rl.Take([&, i] {
        asked[i] = true;
        return leave.load();
      });
    });
  }
  for (auto& a : asked) {
    while (!a) std::this_thread::yield();
  }
  leave = true;
  rl.Wake();
  for (auto& t : takers) t.join();
  // Had they not left, each would have come back with its time, a second or more apart.
  for (const auto& g : got) EXPECT_EQ(g, std::nullopt);
}

}  // namespace
}  // namespace kv::websocket

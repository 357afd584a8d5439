// Paces the events pushed to the cloud: an even spacing of takes, with a bounded credit after a quiet spell.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace kv::websocket {

// The time source of a rate limiter; tests give a fake one whose Sleep moves its own time forward.
class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  virtual void Sleep(Duration d) = 0;
  // Waits, `lock` released meanwhile, until `until` or until `cancelled` holds when cv is notified; whether
  // it was cancelled. This default sleeps with the lock held and is never cancelled (a fake clock's time
  // simply moves on).
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint until,
                         const std::function<bool()>& cancelled);
};

// The steady clock and a real sleep; shared, never destroyed.
Clock& SystemClock();

// per_second takes a second, one every 1s/per_second. Time left unused between takes builds a credit of
// at most `slack` takes; a take that finds credit returns at once. The first take never waits.
// With (25, 10): one take every 40 ms; when the next take comes 400 ms or more after it was due, it and
// the ten after it return at once, then the 40 ms spacing resumes.
class RateLimiter {
 public:
  explicit RateLimiter(int per_second, int slack = 10, Clock& clock = SystemClock());

  // Waits as long as needed (concurrent takers queue up behind the one waiting its turn) and returns the
  // time the take is accounted at. A taker whose `cancelled` holds when Wake is called, or when its turn
  // comes, leaves without taking: nothing, and the turn is not used up.
  std::optional<Clock::TimePoint> Take(const std::function<bool()>& cancelled = {});
  // Makes waiting takers look at their `cancelled` again.
  void Wake();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;  // a taker has the turn
  Clock& clock_;
  Clock::Duration per_take_;
  Clock::Duration max_slack_;  // negative: the most credit that may build up
  Clock::Duration sleep_for_{0};
  Clock::TimePoint last_{};
  bool first_ = true;
};

}  // namespace kv::websocket

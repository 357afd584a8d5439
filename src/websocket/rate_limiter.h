// Paces the events pushed to the cloud: an even spacing of takes, with a bounded credit after a quiet spell.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

namespace kv::websocket {

// The time source of a rate limiter; tests give a fake one whose Sleep moves its own time forward.
class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  virtual void Sleep(Duration d) = 0;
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

  // Waits as long as needed (holding the limiter, so concurrent takers queue up behind it) and returns
  // the time the take is accounted at.
  Clock::TimePoint Take();

  // Ends the pacing for good: takes queued behind the one under way, and every take after this call,
  // return at once (at the time they are made); a sleep under way finishes, one spacing at most. For the
  // end of the connection, so that nothing waits for pushes that are dropped anyway.
  void Close();

 private:
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  Clock& clock_;
  Clock::Duration per_take_;
  Clock::Duration max_slack_;  // negative: the most credit that may build up
  Clock::Duration sleep_for_{0};
  Clock::TimePoint last_{};
  bool first_ = true;
};

}  // namespace kv::websocket

// Paces the events pushed to the cloud.
#include "websocket/rate_limiter.h"

#include <thread>

namespace kv::websocket {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void Sleep(Duration d) override { std::this_thread::sleep_for(d); }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint until,
                 const std::function<bool()>& cancelled) override {
    if (!cancelled) {
      // The predicate is constantly false so that notifications, which other takers and Wake send
      // on the same cv, do not end the wait before its time.
      cv.wait_until(lock, until, [] { return false; });
      return false;
    }
    // Gives the predicate's value at the end, so a cancellation seen only at the deadline counts
    // too.
    return cv.wait_until(lock, until, cancelled);
  }
};

}  // namespace

bool Clock::WaitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, TimePoint until,
                      const std::function<bool()>&) {
  Duration d = until - Now();
  if (d > Duration::zero()) Sleep(d);
  return false;
}

Clock& SystemClock() {
  static SteadyClock* clock = new SteadyClock;
  return *clock;
}

// A rate of 25 with slack 10 gives 40 ms per take and a floor of -400 ms. A rate of zero or less
// counts as one a second, a negative slack as none.
RateLimiter::RateLimiter(int per_second, int slack, Clock& clock)
    : clock_(clock),
      per_take_(Clock::Duration(std::chrono::seconds(1)) / (per_second > 0 ? per_second : 1)),
      max_slack_(-per_take_ * (slack > 0 ? slack : 0)) {}

std::optional<Clock::TimePoint> RateLimiter::Take(const std::function<bool()>& cancelled) {
  auto gone = [&] { return cancelled && cancelled(); };
  std::unique_lock lock(mu_);
  // The mutex alone does not keep takers in line, since the clock may release it during the wait;
  // busy_ holds the turn meanwhile.
  cv_.wait(lock, [&] { return !busy_ || gone(); });
  if (gone()) return std::nullopt;
  Clock::TimePoint now = clock_.Now();
  if (first_) {
    first_ = false;
    last_ = now;
    return last_;
  }
  // The balance of the time owed: positive means this take is early and must wait.
  const Clock::Duration owed_before = sleep_for_;
  // At 40 ms per take, coming 10 ms after the last one leaves 30 ms to wait; coming 100 ms after
  // it leaves a credit of 60 ms, and an immediate next take brings that to -20 ms.
  sleep_for_ += per_take_ - (now - last_);
  // After five idle seconds -4960 ms becomes -400 ms, enough for eleven takes at once.
  if (sleep_for_ < max_slack_) sleep_for_ = max_slack_;
  if (sleep_for_ <= Clock::Duration::zero()) {
    last_ = now;
    return last_;
  }
  busy_ = true;
  const bool left = clock_.WaitUntil(lock, cv_, now + sleep_for_, gone);
  busy_ = false;
  cv_.notify_all();
  if (left) {
    sleep_for_ = owed_before;  // as if this take had never come
    return std::nullopt;
  }
  // The due time, not the waking time: a take due at 40 ms that wakes at 43 ms leaves the next one
  // due at 80 ms.
  last_ = now + sleep_for_;
  sleep_for_ = Clock::Duration::zero();
  return last_;
}

void RateLimiter::Wake() {
  std::lock_guard lock(mu_);
  cv_.notify_all();
}

}  // namespace kv::websocket

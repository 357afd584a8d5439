// Paces the events pushed to the cloud.
#include "websocket/rate_limiter.h"

#include <thread>

namespace kv::websocket {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void Sleep(Duration d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& SystemClock() {
  static SteadyClock* clock = new SteadyClock;
  return *clock;
}

RateLimiter::RateLimiter(int per_second, int slack, Clock& clock)
    : clock_(clock),
      per_take_(Clock::Duration(std::chrono::seconds(1)) / (per_second > 0 ? per_second : 1)),
      max_slack_(-per_take_ * (slack > 0 ? slack : 0)) {}

void RateLimiter::Close() { closed_.store(true, std::memory_order_release); }

Clock::TimePoint RateLimiter::Take() {
  if (closed_.load(std::memory_order_acquire)) return clock_.Now();
  std::lock_guard lock(mu_);
  Clock::TimePoint now = clock_.Now();
  if (closed_.load(std::memory_order_acquire)) return now;
  if (first_) {
    first_ = false;
    last_ = now;
    return last_;
  }
  // The balance of the time owed: positive means this take is early and must wait.
  sleep_for_ += per_take_ - (now - last_);
  if (sleep_for_ < max_slack_) sleep_for_ = max_slack_;
  if (sleep_for_ <= Clock::Duration::zero()) {
    last_ = now;
    return last_;
  }
  clock_.Sleep(sleep_for_);
  last_ = now + sleep_for_;
  sleep_for_ = Clock::Duration::zero();
  return last_;
}

}  // namespace kv::websocket

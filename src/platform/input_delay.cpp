// The input layer's sleeps.
#include "platform/input_delay.h"

#include <cmath>
#include <thread>

namespace kv::platform {

// Turns a fractional number of milliseconds into a bounded wait in whole nanoseconds and spends it
// in the caller's sleeper or in a plain thread sleep.
std::chrono::nanoseconds MillisToSleep(double d) {
  // Written as a negation so that NaN, which fails every ordering comparison, ends here too.
  if (!(d > 0)) return std::chrono::nanoseconds::zero();
  constexpr double kDay = 24.0 * 3600 * 1000;
  if (d > kDay) d = kDay;
  const double seconds = std::trunc(d / 1000);
  // 1500.25 ms gives 1 s, then 500.25 * 1000000 = 500250000 ns.
  const double nanos = std::trunc((d - 1000 * seconds) * 1000000);
  return std::chrono::seconds(static_cast<long long>(seconds)) +
         std::chrono::nanoseconds(static_cast<long long>(nanos));
}

bool SleepMillis(double d, const Sleeper& sleep) {
  const auto ns = MillisToSleep(d);
  if (ns == std::chrono::nanoseconds::zero()) return true;
  if (sleep) return sleep(ns);
  std::this_thread::sleep_for(ns);
  return true;
}

}  // namespace kv::platform

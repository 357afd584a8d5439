// Local-time texts through localtime_r, so TZ is honoured; short sleeps with a small timer slack.
#include "platform/clock.h"

#include <fmt/format.h>
#include <sys/prctl.h>

#include <ctime>
#include <thread>

namespace kv::platform {

LocalTime ToLocal(TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // to_time_t may round; floor to whole seconds as Go's formatting does.
  auto floor = std::chrono::floor<std::chrono::seconds>(t);
  secs = static_cast<std::time_t>(floor.time_since_epoch().count());
  std::tm tm{};
  localtime_r(&secs, &tm);
  return {tm.tm_year + 1900,
          tm.tm_mon + 1,
          tm.tm_mday,
          tm.tm_hour,
          tm.tm_min,
          tm.tm_sec,
          static_cast<int>(tm.tm_gmtoff)};
}

std::string Rfc3339Local(TimePoint t) {
  LocalTime l = ToLocal(t);
  std::string s =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", l.year, l.month, l.day, l.hour, l.minute, l.second);
  if (l.offset_seconds == 0) return s + "Z";
  int off = l.offset_seconds;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return s + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off / 60) % 60);
}

std::string DiagnosticTime(TimePoint t) {
  LocalTime l = ToLocal(t);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", l.year, l.month, l.day, l.hour, l.minute,
                     l.second);
}

void SleepShort(std::chrono::microseconds d) {
  thread_local bool slack_set = false;
  if (!slack_set) {
    slack_set = true;
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);  // 1 us
  }
  std::this_thread::sleep_for(d);
}

}  // namespace kv::platform

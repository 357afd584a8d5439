// Time texts in the forms the console lines and the diagnostic log use, and short sleeps.
#pragma once

#include <chrono>
#include <string>

namespace kv::platform {

using TimePoint = std::chrono::system_clock::time_point;

// RFC 3339 to the second in the local zone: "2006-01-02T15:04:05+01:00", or "...Z" when the offset is 0.
std::string Rfc3339Local(TimePoint t);

// "2006/01/02 15:04:05" in local time, the prefix of each diagnostic-log line.
std::string DiagnosticTime(TimePoint t);

// Broken-down local time (for per-day log folders and file names).
struct LocalTime {
  int year, month, day, hour, minute, second, offset_seconds;
};
LocalTime ToLocal(TimePoint t);

// Sleeps for about `d` on the calling thread, a short wait measured in microseconds: the thread's timer
// slack is made small the first time, so the wait does not stretch by the default 50 us.
void SleepShort(std::chrono::microseconds d);

}  // namespace kv::platform

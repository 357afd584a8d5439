// A calendar schedule with a seconds field, read from six space-separated fields
// (second minute hour day-of-month month day-of-week), and its next firing time in local time.
//
// Each field is a comma-separated list of items; an item is
//   *  or  ?          every value of the field
//   N                 one value
//   N-M               a range, both ends included
//   item/S            every S-th value of a range, starting at its low end; "*/S" steps through the whole
//                     field and "N/S" runs from N to the field's maximum
// Months also take the names JAN..DEC and week days SUN..SAT (any case); Sunday is 0.
// Ranges: second and minute 0-59, hour 0-23, day of month 1-31, month 1-12, day of week 0-6.
//
// When both day fields are restricted (neither is exactly "*" or "?"), a day matches when either matches;
// otherwise only the restricted one counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/result.h"

namespace kv::nodes::trigger {

using TimePoint = std::chrono::system_clock::time_point;

class Schedule {
 public:
  // Fails with a text naming the field and the offending item ("hour: value 24 out of range 0-23").
  static kv::Result<Schedule> Parse(std::string_view spec);

  // The first instant strictly after `after` (taken to the whole second) whose local date and time match.
  // Local times that a daylight-saving change skips are skipped; local times that occur twice fire once:
  // a local time counts only when it comes after the local time of `after`, at its first occurrence still
  // ahead. nullopt when nothing matches within five years (31 February, for example).
  std::optional<TimePoint> Next(TimePoint after) const;

 private:
  std::uint64_t second_ = 0, minute_ = 0, hour_ = 0, day_ = 0, month_ = 0, weekday_ = 0;
  bool day_any_ = false, weekday_any_ = false;

  bool DayMatches(std::chrono::year_month_day ymd) const;
};

}  // namespace kv::nodes::trigger

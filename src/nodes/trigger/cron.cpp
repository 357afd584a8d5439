// Schedule parsing and the search for the next local firing time.
#include "nodes/trigger/cron.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace kv::nodes::trigger {

namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// Turns a six-field schedule text into one bit set per field and searches those sets for the next
// matching local time. Schedule::Parse splits the text at spaces, and ParseField, ParseItem and
// ParseValue take each field down to list items and single values, guided by its row in kRules.
// Next walks forward in local time, written as if it were UTC, skipping whole months, days, hours
// or minutes that cannot match. Only a full match is turned into real instants by Instants, which
// is where daylight-saving changes come in.
struct CronFieldRule {
  std::string_view name;
  unsigned min, max;
  const std::array<std::string_view, 13>* names;  // names[v] names value v; empty entries have none
};

// The index is the month's value, so entry 0 stays empty to make "jan" 1.
constexpr std::array<std::string_view, 13> kMonthNames = {"",    "jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
// Shares the 13-entry type of the month table; the entries after "sat" are empty and ParseValue
// passes over them.
constexpr std::array<std::string_view, 13> kWeekdayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// The order is that of the fields in the text and of the bits array in Parse, which is indexed
// alongside it.
constexpr CronFieldRule kRules[6] = {
    {"second", 0, 59, nullptr},       {"minute", 0, 59, nullptr},     {"hour", 0, 23, nullptr},
    {"day of month", 1, 31, nullptr}, {"month", 1, 12, &kMonthNames}, {"day of week", 0, 6, &kWeekdayNames},
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Names are tried first, on a lower-cased copy, and only then a number. Names must match in full,
// so "JANUARY" is neither a name nor a number and fails.
kv::Result<unsigned> ParseValue(const CronFieldRule& rule, std::string_view text) {
  if (rule.names != nullptr) {
    std::string low = Lower(text);
    for (unsigned v = 0; v < rule.names->size(); ++v) {
      if (!(*rule.names)[v].empty() && (*rule.names)[v] == low) return v;
    }
  }
  unsigned v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end check refuses text with anything after the digits, such as "5x", and ec covers numbers
  // too large for unsigned.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return kv::Fail(std::string(rule.name) + ": not a number: \"" + std::string(text) + "\"");
  }
  if (v < rule.min || v > rule.max) {
    return kv::Fail(std::string(rule.name) + ": value " + std::to_string(v) + " out of range " +
                    std::to_string(rule.min) + "-" + std::to_string(rule.max));
  }
  return v;
}

// One list item into `bits`. Sets `any` when the item is a bare "*" or "?".
kv::Result<void> ParseItem(const CronFieldRule& rule, std::string_view item, std::uint64_t& bits, bool& any) {
  std::string_view range = item;
  unsigned step = 1;
  bool stepped = false;
  if (auto slash = item.find('/'); slash != std::string_view::npos) {
    range = item.substr(0, slash);
    std::string_view step_text = item.substr(slash + 1);
    auto [end, ec] = std::from_chars(step_text.data(), step_text.data() + step_text.size(), step);
    if (step_text.empty() || ec != std::errc() || end != step_text.data() + step_text.size() || step == 0) {
      return kv::Fail(std::string(rule.name) + ": bad step in \"" + std::string(item) + "\"");
    }
    stepped = true;
  }
  unsigned lo = rule.min, hi = rule.max;
  if (range == "*" || range == "?") {
    if (!stepped) any = true;
  } else if (auto dash = range.find('-'); dash != std::string_view::npos) {
    auto a = ParseValue(rule, range.substr(0, dash));
    if (!a) return std::unexpected(a.error());
    auto b = ParseValue(rule, range.substr(dash + 1));
    if (!b) return std::unexpected(b.error());
    lo = *a;
    hi = *b;
    if (lo > hi)
      return kv::Fail(std::string(rule.name) + ": range \"" + std::string(range) + "\" runs backwards");
  } else {
    auto a = ParseValue(rule, range);
    if (!a) return std::unexpected(a.error());
    lo = *a;
    // A lone value with a step is open-ended: "5/30" in the minute field runs from 5 to 59 and
    // selects 5 and 35.
    hi = stepped ? rule.max : *a;
  }
  // The highest value of any field is 59, so one 64-bit word holds each set. Items of a list are
  // or-ed together, and overlaps do no harm.
  for (unsigned v = lo; v <= hi; v += step) bits |= std::uint64_t{1} << v;
  return {};
}

kv::Result<void> ParseField(const CronFieldRule& rule, std::string_view text, std::uint64_t& bits,
                            bool& any) {
  bits = 0;
  any = false;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    std::string_view item = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    if (item.empty())
      return kv::Fail(std::string(rule.name) + ": empty list item in \"" + std::string(text) + "\"");
    if (auto r = ParseItem(rule, item, bits, any); !r) return r;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {};
}

bool Has(std::uint64_t bits, unsigned v) { return (bits >> v) & 1U; }

int OffsetAt(sys_seconds instant) { return kv::platform::ToLocal(instant).offset_seconds; }

// The instants, earliest first, whose local time is `wall` (wall time written as if it were UTC): none in a
// gap of a daylight-saving change, two in a repeated hour. Assumes at most one change within a day of `wall`.
std::vector<sys_seconds> Instants(sys_seconds wall) {
  // A change close to `wall` shows up as different offsets a day before and a day after, so these
  // probes find both candidates. For 02:30 on 25 October 2026 in Berlin they give +2h and +1h.
  std::array<int, 3> offsets = {OffsetAt(wall - days(1)), OffsetAt(wall), OffsetAt(wall + days(1))};
  std::vector<sys_seconds> out;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    bool seen = false;
    for (std::size_t j = 0; j < i; ++j) seen = seen || offsets[j] == offsets[i];
    if (seen) continue;
    sys_seconds u = wall - seconds(offsets[i]);
    // A candidate counts only if its offset is really in force at that instant. In Berlin, 02:30
    // on 29 March 2026 gives 01:30 UTC with +1h and 00:30 UTC with +2h; neither instant has the
    // offset it was computed with, so the list stays empty.
    if (OffsetAt(u) == offsets[i]) out.push_back(u);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

kv::Result<Schedule> Schedule::Parse(std::string_view spec) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // With <=, an empty text still yields one empty field, and a trailing or doubled space yields an
  // extra one, which the count below refuses.
  while (start <= spec.size()) {
    std::size_t space = spec.find(' ', start);
    if (space == std::string_view::npos) space = spec.size();
    fields.push_back(spec.substr(start, space - start));
    start = space + 1;
  }
  if (fields.size() != 6) {
    return kv::Fail("expected 6 fields separated by single spaces, found " + std::to_string(fields.size()) +
                    ": \"" + std::string(spec) + "\"");
  }
  Schedule s;
  bool unused = false;
  std::uint64_t* bits[6] = {&s.second_, &s.minute_, &s.hour_, &s.day_, &s.month_, &s.weekday_};
  for (int i = 0; i < 6; ++i) {
    // Only the two day fields need to remember whether they were open; the flag of the others goes
    // into a variable nobody reads.
    bool& any = i == 3 ? s.day_any_ : i == 5 ? s.weekday_any_ : unused;
    if (auto r = ParseField(kRules[i], fields[i], *bits[i], any); !r) return std::unexpected(r.error());
  }
  return s;
}

bool Schedule::DayMatches(std::chrono::year_month_day ymd) const {
  bool day = Has(day_, static_cast<unsigned>(ymd.day()));
  bool weekday = Has(weekday_, std::chrono::weekday(sys_days(ymd)).c_encoding());
  if (!day_any_ && !weekday_any_) return day || weekday;
  // An open field has all its bits set, so the conjunction leaves just the restricted one to
  // decide.
  return day && weekday;
}

std::optional<TimePoint> Schedule::Next(TimePoint after) const {
  const sys_seconds from = std::chrono::floor<seconds>(after);
  const sys_seconds from_wall = from + seconds(OffsetAt(from));
  const sys_seconds limit = from_wall + days(5 * 366);
  sys_seconds w = from_wall + seconds(1);
  // Fields are tested from month down to second, and each miss jumps to the start of the next unit
  // with the smaller ones at zero, so no match is passed over. From 08:00:01 with "0 30 9 * * 1"
  // on a Monday, the hour test jumps to 09:00:00 and the minute test then steps to 09:30:00.
  while (w < limit) {
    const sys_days day = std::chrono::floor<days>(w);
    const std::chrono::year_month_day ymd(day);
    const std::chrono::hh_mm_ss<seconds> tod(w - day);
    if (!Has(month_, static_cast<unsigned>(ymd.month()))) {
      // The first of the month is built before the month is added, because adding to the 31st
      // could give a date that does not exist. December rolls over into January of the next year.
      w = sys_days((ymd.year() / ymd.month() / 1) + std::chrono::months(1));
      continue;
    }
    if (!DayMatches(ymd)) {
      w = day + days(1);
      continue;
    }
    if (!Has(hour_, static_cast<unsigned>(tod.hours().count()))) {
      w = std::chrono::floor<hours>(w) + hours(1);
      continue;
    }
    if (!Has(minute_, static_cast<unsigned>(tod.minutes().count()))) {
      w = std::chrono::floor<minutes>(w) + minutes(1);
      continue;
    }
    if (!Has(second_, static_cast<unsigned>(tod.seconds().count()))) {
      w += seconds(1);
      continue;
    }
    for (sys_seconds u : Instants(w)) {
      if (u > from) return u;
    }
    // Reached when the local time falls in a gap or all its instants are already past; the search
    // then goes on from the next local second.
    w += seconds(1);
  }
  return std::nullopt;
}

}  // namespace kv::nodes::trigger

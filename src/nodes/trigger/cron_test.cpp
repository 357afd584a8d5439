// Next firing times in Europe/Berlin (the test runs with TZ=Europe/Berlin), across both daylight-saving
// changes of 2026 (29 March 02:00 -> 03:00, 25 October 03:00 -> 02:00), and the parser's error texts.
#include "nodes/trigger/cron.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/clock.h"

namespace kv::nodes::trigger {
namespace {

using namespace std::chrono;

// "2026-03-29T01:59:59+01:00", optionally with milliseconds: "...:59.500+01:00".
TimePoint At(std::string_view text) {
  // ms keeps its zero when the text has no fraction. The digits after the dot are read as a whole
  // number of milliseconds, so a fraction needs three of them: ".500" is 500, while ".5" would be
  // 5.
  int y, mo, d, h, mi, s, oh, om, ms = 0;
  char sign;
  std::string t(text);
  // The two forms need separate patterns, since the shorter one expects the sign directly after
  // the seconds and would stop at the dot.
  if (t.find('.') != std::string::npos) {
    EXPECT_EQ(
        std::sscanf(t.c_str(), "%d-%d-%dT%d:%d:%d.%d%c%d:%d", &y, &mo, &d, &h, &mi, &s, &ms, &sign, &oh, &om),
        10);
  } else {
    // sscanf returns how many items it filled, so a text that breaks off early fails here instead
    // of giving a wrong time unnoticed.
    EXPECT_EQ(std::sscanf(t.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &y, &mo, &d, &h, &mi, &s, &sign, &oh, &om),
              9);
  }
  sys_days day = year(y) / month(static_cast<unsigned>(mo)) / static_cast<unsigned>(d);
  auto wall = day + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
  auto offset = hours(oh) + minutes(om);
  // Local time is UTC plus the offset, so a positive offset is taken off: 01:59:59+01:00 becomes
  // 00:59:59 UTC.
  return sign == '-' ? wall + offset : wall - offset;
}

TEST(ScheduleTest, ZoneIsBerlin) {
  // Guards the table below: it only means something in this zone.
  ASSERT_EQ(kv::platform::Rfc3339Local(At("2026-07-01T12:00:00+00:00")), "2026-07-01T14:00:00+02:00");
  // Summer and winter are both checked, because a zone with a fixed offset could pass one of the
  // two and still have no changes to test.
  ASSERT_EQ(kv::platform::Rfc3339Local(At("2026-01-01T12:00:00+00:00")), "2026-01-01T13:00:00+01:00");
}

TEST(ScheduleTest, NextFiringTimes) {
  struct Case {
    std::string_view spec, after, want;  // want "" = never
  } cases[] = {
      // Spring forward: local 02:00-02:59 does not exist on 29 March.
      {"* * * * * *", "2026-03-29T01:59:59+01:00", "2026-03-29T03:00:00+02:00"},
      {"0 30 2 * * *", "2026-03-28T02:30:00+01:00", "2026-03-30T02:30:00+02:00"},
      {"0 0 2 * * *", "2026-03-29T00:00:00+01:00", "2026-03-30T02:00:00+02:00"},
      {"0 0 3 * * *", "2026-03-29T01:00:00+01:00", "2026-03-29T03:00:00+02:00"},
      {"0 59 1 * * *", "2026-03-29T00:00:00+01:00", "2026-03-29T01:59:00+01:00"},
      // Fall back: local 02:00-02:59 happens twice on 25 October; it fires once, at the first.
      {"0 30 2 * * *", "2026-10-24T02:30:00+02:00", "2026-10-25T02:30:00+02:00"},
      {"0 30 2 * * *", "2026-10-25T02:30:00+02:00", "2026-10-26T02:30:00+01:00"},
      {"* * * * * *", "2026-10-25T02:59:59+02:00", "2026-10-25T03:00:00+01:00"},
      {"0 */20 * * * *", "2026-10-25T02:40:00+02:00", "2026-10-25T03:00:00+01:00"},
      {"0 0 * * * *", "2026-10-25T01:30:00+02:00", "2026-10-25T02:00:00+02:00"},
      {"0 0 * * * *", "2026-10-25T02:00:00+02:00", "2026-10-25T03:00:00+01:00"},
      // Started inside the repeated hour: the first 02:45 has passed, the one ahead still fires.
      {"0 45 2 * * *", "2026-10-25T02:15:00+01:00", "2026-10-25T02:45:00+01:00"},
      {"0 0 3 * * *", "2026-10-25T02:15:00+01:00", "2026-10-25T03:00:00+01:00"},
      // Field forms.
      {"0 0,30 9 * * *", "2026-06-01T09:00:00+02:00", "2026-06-01T09:30:00+02:00"},
      {"0 0 9-11 * * *", "2026-06-01T11:00:00+02:00", "2026-06-02T09:00:00+02:00"},
      {"0 0 9-11 * * *", "2026-06-01T09:00:00+02:00", "2026-06-01T10:00:00+02:00"},
      {"*/15 * * * * *", "2026-06-01T10:00:14+02:00", "2026-06-01T10:00:15+02:00"},
      {"*/15 * * * * *", "2026-06-01T10:00:45+02:00", "2026-06-01T10:01:00+02:00"},
      {"0 10-50/20 * * * *", "2026-06-01T10:30:00+02:00", "2026-06-01T10:50:00+02:00"},
      {"0 10-50/20 * * * *", "2026-06-01T10:50:00+02:00", "2026-06-01T11:10:00+02:00"},
      {"0 5/30 * * * *", "2026-06-01T10:06:00+02:00", "2026-06-01T10:35:00+02:00"},
      {"0 0,15-17,45 8 * * *", "2026-06-01T08:15:00+02:00", "2026-06-01T08:16:00+02:00"},
      {"0 0 0 1 JAN *", "2026-06-01T00:00:00+02:00", "2027-01-01T00:00:00+01:00"},
      {"0 0 0 1 jan-mar/2 *", "2026-01-01T00:00:00+01:00", "2026-03-01T00:00:00+01:00"},
      {"0 30 9 * * MON", "2026-06-01T09:30:00+02:00", "2026-06-08T09:30:00+02:00"},
      {"0 30 9 * * 1", "2026-06-01T08:00:00+02:00", "2026-06-01T09:30:00+02:00"},
      {"0 0 0 * * sat,SUN", "2026-06-01T00:00:00+02:00", "2026-06-06T00:00:00+02:00"},
      {"0 0 12 ? * ?", "2026-06-01T12:00:00+02:00", "2026-06-02T12:00:00+02:00"},
      {"? ? ? ? ? ?", "2026-06-01T12:00:00+02:00", "2026-06-01T12:00:01+02:00"},
      // Both day fields restricted: the 13th or a Friday. One of them open: only the other counts.
      {"0 0 0 13 * 5", "2026-06-01T00:00:00+02:00", "2026-06-05T00:00:00+02:00"},
      {"0 0 0 13 * 5", "2026-06-12T00:00:00+02:00", "2026-06-13T00:00:00+02:00"},
      {"0 0 0 13 * *", "2026-06-01T00:00:00+02:00", "2026-06-13T00:00:00+02:00"},
      {"0 0 0 ? * 5", "2026-06-06T00:00:00+02:00", "2026-06-12T00:00:00+02:00"},
      {"0 0 0 13 * */7", "2026-06-01T00:00:00+02:00", "2026-06-07T00:00:00+02:00"},
      // Calendar edges.
      {"0 0 0 31 * *", "2026-04-01T00:00:00+02:00", "2026-05-31T00:00:00+02:00"},
      {"0 0 0 29 2 *", "2026-03-01T00:00:00+01:00", "2028-02-29T00:00:00+01:00"},
      {"0 0 0 * * *", "2026-12-31T12:00:00+01:00", "2027-01-01T00:00:00+01:00"},
      {"0 0 0 31 2 *", "2026-01-01T00:00:00+01:00", ""},
      // Strictly after, from the whole second.
      {"* * * * * *", "2026-06-01T10:00:00.500+02:00", "2026-06-01T10:00:01+02:00"},
      {"0 0 10 * * *", "2026-06-01T10:00:00.000+02:00", "2026-06-02T10:00:00+02:00"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same checks.
    SCOPED_TRACE(std::string(c.spec) + " after " + std::string(c.after));
    auto s = Schedule::Parse(c.spec);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // schedule that parsed.
    ASSERT_TRUE(s) << s.error().text;
    auto next = s->Next(At(c.after));
    if (c.want.empty()) {
      // Here too the message is built only on failure, that is when next holds a value, so an
      // empty optional is not dereferenced.
      EXPECT_FALSE(next) << kv::platform::Rfc3339Local(*next);
      continue;
    }
    ASSERT_TRUE(next);
    // The text comparison also fixes the offset, which tells the two passes of the repeated hour
    // apart: 02:45+02:00 and 02:45+01:00 look alike without it.
    EXPECT_EQ(kv::platform::Rfc3339Local(*next), c.want);
    // Compares the instants themselves, independent of how they are formatted.
    EXPECT_EQ(*next, At(c.want));
  }
}

// Follows a chain of firings where the table above checks single steps, so a repeated or lost
// minute would shift every later entry of the list.
TEST(ScheduleTest, EveryMinuteAcrossFallBackFiresEachLocalTimeOnce) {
  auto s = Schedule::Parse("0 * * * * *");
  ASSERT_TRUE(s);
  // Starts half a minute before 01:59, so the first result is the last minute ahead of the hour
  // that occurs twice.
  TimePoint t = At("2026-10-25T01:58:30+02:00");
  std::vector<std::string> got;
  // 64 steps go a little past the change: one firing at 01:59, sixty in the 02:00 hour and three
  // from 03:00 on.
  for (int i = 0; i < 64; ++i) {
    auto next = s->Next(t);
    ASSERT_TRUE(next);
    got.push_back(kv::platform::Rfc3339Local(*next));
    // Each firing is the starting point of the next search. This moves on only because Next
    // answers strictly after its argument.
    t = *next;
  }
  // 01:59, 02:00 .. 02:59 of summer time, then 03:00 of winter time: the repeated hour is not run again.
  EXPECT_EQ(got.front(), "2026-10-25T01:59:00+02:00");
  // From here on index k holds minute k - 1 of the hour, so 02:59 is entry 60.
  EXPECT_EQ(got[1], "2026-10-25T02:00:00+02:00");
  EXPECT_EQ(got[60], "2026-10-25T02:59:00+02:00");
  // One local minute after the entry before it, but two hours less a minute... in real time 61
  // minutes later, because the second 02:00-02:59 lies between them.
  EXPECT_EQ(got[61], "2026-10-25T03:00:00+01:00");
  EXPECT_EQ(got[62], "2026-10-25T03:01:00+01:00");
}

// Fixes the exact error texts, which name the field and quote the offending part. Some follow from
// how the text is cut up: "-1" is read as a range whose low end is empty, hence the empty quotes,
// and "1," has an empty item after its comma. A leading or doubled space makes an extra empty
// field, so the count of 7 is reported before any field is read.
TEST(ScheduleTest, ParseErrors) {
  struct Case {
    std::string_view spec, error;
  } cases[] = {
      {"* * * * *", "expected 6 fields separated by single spaces, found 5: \"* * * * *\""},
      {"* * * * * * *", "expected 6 fields separated by single spaces, found 7: \"* * * * * * *\""},
      {"", "expected 6 fields separated by single spaces, found 1: \"\""},
      {"0  0 * * * *", "expected 6 fields separated by single spaces, found 7: \"0  0 * * * *\""},
      {"60 * * * * *", "second: value 60 out of range 0-59"},
      {"* 60 * * * *", "minute: value 60 out of range 0-59"},
      {"* * 24 * * *", "hour: value 24 out of range 0-23"},
      {"* * * 0 * *", "day of month: value 0 out of range 1-31"},
      {"* * * 32 * *", "day of month: value 32 out of range 1-31"},
      {"* * * * 13 *", "month: value 13 out of range 1-12"},
      {"* * * * 0 *", "month: value 0 out of range 1-12"},
      {"* * * * * 7", "day of week: value 7 out of range 0-6"},
      {"a * * * * *", "second: not a number: \"a\""},
      {"-1 * * * * *", "second: not a number: \"\""},
      {"MON * * * * *", "second: not a number: \"MON\""},
      {"* * * * JANUARY *", "month: not a number: \"JANUARY\""},
      {"*/0 * * * * *", "second: bad step in \"*/0\""},
      {"*/x * * * * *", "second: bad step in \"*/x\""},
      {"5-1 * * * * *", "second: range \"5-1\" runs backwards"},
      {"1,,2 * * * * *", "second: empty list item in \"1,,2\""},
      {"1, * * * * *", "second: empty list item in \"1,\""},
      {" * * * * * *", "expected 6 fields separated by single spaces, found 7: \" * * * * * *\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.spec));
    auto s = Schedule::Parse(c.spec);
    ASSERT_FALSE(s);
    // Compares the whole text, so a change in the wording or in the order of the parser's checks
    // shows up here.
    EXPECT_EQ(s.error().text, c.error);
  }
}

}  // namespace
}  // namespace kv::nodes::trigger

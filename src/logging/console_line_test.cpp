/*
 * Checks the exact text of console lines and how the logger treats levels and failures. The
 * formatting tests call FormatConsoleLine with a fixed time and compare whole lines, running one
 * table of cases under several time zones. The logger tests go through ConsoleLogger with options
 * from Captured, which replace the output, clock and diagnostics by memory, so nothing reaches the
 * real streams. The time zone is process-wide state: a test that compares time texts must set it
 * first, and the fixture removes it after each test.
 */
#include "logging/console_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "logging/console_logger.h"

namespace kv::logging {
namespace {

// 2020-05-04T13:22:01Z, with a fraction that must not show.
const platform::TimePoint kTime =
    std::chrono::system_clock::from_time_t(1588598521) + std::chrono::milliseconds(987);

// Holds the time zone handling that the tests share, as the zone lives in the environment and not
// in an object.
class ConsoleLineTest : public ::testing::Test {
 protected:
  void SetTz(const char* tz) {
    // The last argument makes setenv overwrite a zone set by an earlier round of the loop. tzset
    // then makes the C library read the variable again, since not every local-time function does
    // so itself.
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override {
    // Removing the variable returns to the system's default zone, also when a test stopped early
    // at a failed ASSERT. A TZ value present before the test is not restored.
    unsetenv("TZ");
    tzset();
  }
};

// Every case runs in every zone, so the field rules and the time text are checked together.
TEST_F(ConsoleLineTest, LinesInTwoZones) {
  struct Case {
    const char* name;
    Level level;
    std::string status;
    std::string msg;
    std::vector<LogField> fields;
    std::string want;  // with TIME in place of the time text
  } cases[] = {
      {"plain info has exactly level, msg, time",
       Level::kInfo,
       "",
       "hello",
       {},
       R"({"level":"info","msg":"hello","time":"TIME"})"},
      {"status appears when given",
       Level::kInfo,
       "connected",
       "Connected to example",
       {},
       R"({"level":"info","msg":"Connected to example","status":"connected","time":"TIME"})"},
      {"warning word", Level::kWarning, "", "w", {}, R"({"level":"warning","msg":"w","time":"TIME"})"},
      {"error word",
       Level::kError,
       "connecting",
       "Get robot list failed",
       {},
       R"({"level":"error","msg":"Get robot list failed","status":"connecting","time":"TIME"})"},
      {"selection keys sort before and after the fixed ones",
       Level::kInfo,
       "waiting_selection",
       "Select Your Robot",
       {{"items", nlohmann::json::parse(R"([{"name":"R <1> & co","id":"r1"},{"id":"r2","name":"two"}])")}},
       R"({"items":[{"id":"r1","name":"R \u003c1\u003e \u0026 co"},{"id":"r2","name":"two"}],)"
       R"("level":"info","msg":"Select Your Robot","status":"waiting_selection","time":"TIME"})"},
      {"line breaks and controls stay on one line",
       Level::kError,
       "",
       "a\nb\r\tc\x01",
       {},
       R"({"level":"error","msg":"a\nb\r\tc\u0001","time":"TIME"})"},
      {"html and line-separator escapes",
       Level::kInfo,
       "",
       "<a href=\"x\">&</a>\u2028",
       {},
       R"({"level":"info","msg":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e\u2028","time":"TIME"})"},
      {"invalid UTF-8 becomes the replacement character",
       Level::kInfo,
       "",
       "bad \xff\xc3 byte \xc3\xa9",
       {},
       "{\"level\":\"info\",\"msg\":\"bad \\ufffd\\ufffd byte \xc3\xa9\",\"time\":\"TIME\"}"},
      {"extra fields sort by bytes; later replaces earlier",
       Level::kInfo,
       "",
       "m",
       {{"zeta", 1}, {"Alpha", true}, {"alpha", "x"}, {"zeta", 2.5}, {"_", nullptr}},
       R"({"Alpha":true,"_":null,"alpha":"x","level":"info","msg":"m","time":"TIME","zeta":2.5})"},
      {"a field named status replaces the status",
       Level::kInfo,
       "started",
       "m",
       {{"status", "plugin-ready"}},
       R"({"level":"info","msg":"m","status":"plugin-ready","time":"TIME"})"},
      {"fields cannot overwrite the entry's own keys",
       Level::kInfo,
       "",
       "real",
       {{"msg", "fake"}, {"level", "panic"}, {"time", 0}},
       R"({"fields.level":"panic","fields.msg":"fake","fields.time":0,"level":"info","msg":"real","time":"TIME"})"},
  };
  // The same instant in three forms: UTC ends in "Z"; 13:22 plus 5:30 gives 18:52 with an offset
  // that is not a whole hour; New York is on daylight time in May, so 13:22 minus 4 gives 09:22.
  struct Zone {
    const char* tz;
    const char* time;
  } zones[] = {{"UTC", "2020-05-04T13:22:01Z"},
               {"Asia/Kolkata", "2020-05-04T18:52:01+05:30"},
               {"America/New_York", "2020-05-04T09:22:01-04:00"}};
  for (const auto& z : zones) {
    SetTz(z.tz);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(z.tz) + ": " + c.name);
      std::string want = c.want;
      // The search is case-sensitive, so it passes over the keys "time" and "fields.time" and
      // meets the upper-case placeholder. It works on a copy, because the case is used again for
      // the next zone.
      want.replace(want.find("TIME"), 4, z.time);
      auto got = FormatConsoleLine(c.level, c.status, c.msg, kTime, c.fields);
      ASSERT_TRUE(got.has_value()) << got.error().text;
      // The expected texts leave out the final line feed, which is added here for all cases.
      EXPECT_EQ(*got, want + "\n");
    }
  }
}

TEST_F(ConsoleLineTest, AValueThatCannotBeWrittenFails) {
  // JSON has no form for NaN, so the value is accepted as a field and the failure comes only when
  // the entry is written.
  std::vector<LogField> fields{{"x", std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_FALSE(FormatConsoleLine(Level::kInfo, "", "m", kTime, fields).has_value());
}

// Collects what a logger writes and reports. The functions made by Options keep a pointer to this
// object, so it must outlive the logger and must not be moved; the tests declare it before the
// logger for that reason.
struct Captured {
  std::vector<std::string> lines;
  std::string diagnostics;
  ConsoleOptions Options(Result<void> result = {}) {
    ConsoleOptions o;
    // The result is captured by value, as the parameter is gone by the time the logger writes.
    o.write = [this, result](std::string_view line) -> Result<void> {
      // The line is recorded before the result is returned, so attempts that are made to fail are
      // counted too.
      lines.emplace_back(line);
      return result;
    };
    o.now = [] { return kTime; };
    o.diagnostics = [this](std::string_view s) { diagnostics += s; };
    return o;
  }
};

TEST_F(ConsoleLineTest, LoggerWritesEachLineWholeAndDropsBelowInfo) {
  SetTz("UTC");
  Captured cap;
  ConsoleLogger log(cap.Options());
  log.Log(Level::kDebug, "", "hidden");
  log.Log(Level::kTrace, "", "hidden");
  log.Log(Level::kInfo, "stopped", "Stopped running flow");
  // The bad line is at error level so that it passes the level check and is lost only when its
  // infinity cannot be written as JSON.
  std::vector<LogField> bad{{"x", std::numeric_limits<double>::infinity()}};
  log.Log(Level::kError, "", "lost", bad);
  // Of four calls one line arrives: two are dropped by level and one by its value.
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(
      cap.lines[0],
      R"({"level":"info","msg":"Stopped running flow","status":"stopped","time":"2020-05-04T13:22:01Z"})"
      "\n");
  EXPECT_NE(cap.diagnostics.find("Failed to obtain console line"), std::string::npos) << cap.diagnostics;
}

TEST_F(ConsoleLineTest, AFailedWriteIsReportedAndTheCallerGoesOn) {
  Captured cap;
  ConsoleLogger log(cap.Options(Fail("write: Broken pipe")));
  log.Log(Level::kInfo, "", "one");
  log.Log(Level::kInfo, "", "two");
  // Both attempts reach the output, which shows that the first failure does not switch the logger
  // off. No zone is set here because the line texts are not compared.
  EXPECT_EQ(cap.lines.size(), 2u);
  // Each lost line has its own note; repeated failures are not merged.
  EXPECT_EQ(
      cap.diagnostics,
      "Failed to write console line, write: Broken pipe\nFailed to write console line, write: Broken pipe\n");
}

}  // namespace
}  // namespace kv::logging

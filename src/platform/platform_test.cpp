#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/clock.h"
#include "platform/home.h"
#include "platform/machine_id.h"
#include "platform/random.h"
#include "platform/signals.h"
#include "platform/stacktrace.h"

namespace kv::platform {
namespace {

class ZoneTest : public ::testing::Test {
 protected:
  void SetTz(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(ZoneTest, Rfc3339CarriesTheLocalOffset) {
  // 2026-07-01T12:00:00Z
  TimePoint t = std::chrono::system_clock::from_time_t(1782907200) + std::chrono::milliseconds(999);
  struct Case {
    const char* tz;
    const char* want;
  } cases[] = {
      {"UTC", "2026-07-01T12:00:00Z"},
      {"Europe/Berlin", "2026-07-01T14:00:00+02:00"},
      {"America/St_Johns", "2026-07-01T09:30:00-02:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    SetTz(c.tz);
    EXPECT_EQ(Rfc3339Local(t), c.want);
  }
  SetTz("Europe/Berlin");
  EXPECT_EQ(DiagnosticTime(t), "2026/07/01 14:00:00");
}

TEST(HomeTest, HomeComesFromTheEnvironment) {
  setenv("HOME", "/some/where", 1);
  EXPECT_EQ(HomeDir().value(), "/some/where");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(DefaultLogDir().value(), "/some/where/.local/state/kelvardine/logs");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(TempDir(), "/tmp");
}

TEST(RandomTest, BytesDiffer) {
  auto a = RandomBytes(32), b = RandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(StackTraceTest, NamesFrames) { EXPECT_NE(StackTrace().find("#0"), std::string::npos); }

TEST(MachineIdTest, IsAnUpperCaseUuidAndStable) {
  std::string id = MachineIdFrom("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id, MachineIdFrom("0123456789abcdef0123456789abcdef"));
  EXPECT_NE(id, MachineIdFrom("0123456789abcdef0123456789abcdee"));
  for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << id;
  EXPECT_EQ(id[8], '-');
  EXPECT_EQ(id[23], '-');
}

TEST(SignalsTest, ABlockedSignalIsWaitedFor) {
  BlockTerminationSignals();
  EXPECT_FALSE(WaitTerminationSignal(std::chrono::milliseconds(10)).has_value());
  raise(SIGTERM);
  EXPECT_EQ(WaitTerminationSignal(std::chrono::milliseconds(1000)), SIGTERM);
}

}  // namespace
}  // namespace kv::platform

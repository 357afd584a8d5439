// Start and Stop over a real broker: their events, console lines, close notices and the stop signal of
// interruptible waits.
#include "runtime/runstate.h"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/node.h"
#include "runtime/testing/test_nodes.h"

namespace kv::runtime {
namespace {

// Drives the process-wide run state through its public calls, with a recorder in place of the
// cloud pusher and a real broker carrying the close notices. The run flag, the stop hooks and the
// wait generation are shared by the whole binary, so the fixture installs a fresh recorder before
// a test and stops any flow left running after it. The wait tests cover both ways a stop can meet
// a wait: one already blocked on another thread, and one that begins after the stop but inside a
// WaitScope.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new testing::BusEnvironment);

class RunStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pusher_ = std::make_shared<testing::RecordingPusher>();
    SetEventPusher(pusher_);
  }
  void TearDown() override {
    // Does nothing if the test has already stopped its flow. Otherwise it must come before the
    // pusher is removed, so that "stop2" is emitted while the recorder is still installed.
    Stop();
    SetEventPusher(nullptr);
  }
  std::shared_ptr<testing::RecordingPusher> pusher_;
};

TEST_F(RunStateTest, StartAndStopHappenOnceEach) {
  testing::LogCapture logs;
  ASSERT_FALSE(IsRunning());
  Start();
  Start();
  EXPECT_TRUE(IsRunning());
  Stop();
  Stop();
  EXPECT_FALSE(IsRunning());
  // Four calls leave one pair of events: the second Start finds the flag set, the second Stop
  // finds it cleared, and both return before emitting.
  EXPECT_EQ(pusher_->Summary(), (std::vector<std::string>{"event:start", "event:stop2"}));
  auto lines = logs.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].msg, "Started running flow");
  EXPECT_EQ(lines[0].status, "started");
  EXPECT_EQ(lines[1].msg, "Stopped running flow");
  EXPECT_EQ(lines[1].status, "stopped");
}

TEST_F(RunStateTest, StopSendsACloseNoticeToEveryNodeAndEmptiesTheTables) {
  testing::Tap a("rs-a.OnClose"), b("rs-b.OnClose");
  SetNodeMap(NodeMap{{"rs-a", {{"rs-b"}}}, {"rs-b", {}}});
  // Static because the hook outlives this test: hooks are only added, so later stops in the same
  // binary still run the lambda.
  static std::atomic<int> hooks{0};
  AddStopHook([] { ++hooks; });
  Start();
  Stop();
  ASSERT_TRUE(a.WaitFor(1));
  ASSERT_TRUE(b.WaitFor(1));
  EXPECT_EQ(a.Data()[0], "");
  EXPECT_TRUE(GetNodeMap().empty());
  // Stop runs the hooks on the calling thread before it returns, so the count needs no waiting,
  // unlike the close notices above.
  EXPECT_EQ(hooks, 1);
  Start();
  Stop();
  EXPECT_EQ(hooks, 2);
}

TEST_F(RunStateTest, StopEndsWaitsPromptly) {
  Start();
  std::atomic<bool> full{true};
  auto start = std::chrono::steady_clock::now();
  std::thread waiter([&] { full = SleepFor(std::chrono::minutes(1)); });
  // Lets the waiter block first. SleepFor reads the generation when it begins, so a stop before
  // that would not end this wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Stop();
  waiter.join();
  EXPECT_FALSE(full.load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // A later wait is not affected by the earlier stop.
  EXPECT_TRUE(SleepFor(std::chrono::milliseconds(20)));
}

TEST_F(RunStateTest, InterruptWaitsEndsThemToo) {
  std::atomic<bool> full{true};
  std::thread waiter([&] { full = Delay(60.0f); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  InterruptWaits();
  waiter.join();
  EXPECT_FALSE(full.load());
}

TEST_F(RunStateTest, StopBeforeAWaitBeginsInsideAScopeEndsIt) {
  Start();
  // Pins the generation of this moment for the thread. Stop then counts it up, and SleepFor
  // compares against the pinned number, so it returns without blocking.
  WaitScope scope;
  Stop();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SleepFor(std::chrono::minutes(1)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(DelayTest, WholeMillisecondsOfAFloat) {
  // 0.0009 s is about 0.9 ms and loses its fraction, giving 0. NaN fails the "ms > 0" comparison
  // and takes the same branch as negative values.
  struct Case {
    float seconds;
    long long ms;
  } cases[] = {
      {0.0015f, 1}, {2.5f, 2500}, {0.0f, 0}, {-1.0f, 0}, {0.0009f, 0}, {1.5f, 1500}, {std::nanf(""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(DelayMillis(c.seconds).count(), c.ms);
  }
  auto start = std::chrono::steady_clock::now();
  // A wait of no length counts as fully waited, hence true.
  EXPECT_TRUE(Delay(-1.0f));
  EXPECT_TRUE(Delay(0.0f));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace kv::runtime

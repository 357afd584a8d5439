// The timer node: its schedule text, a real every-second timer on the bus, starts held back until the flow
// runs, refused schedules, and that a close ends pending starts at once.
#include "nodes/trigger/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "nodes/trigger/test_flow.h"
#include "runtime/handler.h"
#include "runtime/runstate.h"

namespace kv::nodes::trigger {
namespace {

using namespace std::chrono;
using testing::FlowTest;
using testing::Target;

// Day and month take 0 for "*" while the other fields take -1, so this configuration gives "* * *
// * * *". With the scope Custom the name "tick" is itself the payload, and it ends up in the
// message member "payload".
nlohmann::json EverySecond(std::string guid) {
  return {{"guid", std::move(guid)},
          {"name", "timer"},
          {"OptSecond", -1},
          {"OptMinute", -1},
          {"OptHour", -1},
          {"OptDay", 0},
          {"OptMonth", 0},
          {"OptWeekDay", -1},
          {"InPayload", {{"name", "tick"}, {"scope", "Custom"}}},
          {"OutPayload", {{"name", "payload"}, {"scope", "Message"}}}};
}

// Each configuration is decoded from JSON first, so members left out keep the defaults of
// TimerConfig. That is why {"OptMinute":0} gives "0 0 0 * * 0": the missing week day is 0, which
// is Sunday, not "*". The cases with several bad fields pin down the order in which they are
// reported.
TEST(CronSpecTest, BuildsTheScheduleTextOrNamesTheFirstBadField) {
  struct Case {
    std::string_view config;
    std::string_view want;  // the text, or "code|message"
  } cases[] = {
      {R"({"OptSecond":0,"OptMinute":30,"OptHour":9,"OptDay":0,"OptMonth":0,"OptWeekDay":1})",
       "0 30 9 * * 1"},
      {R"({"OptSecond":-1,"OptMinute":-1,"OptHour":-1,"OptDay":0,"OptMonth":0,"OptWeekDay":-1})",
       "* * * * * *"},
      {R"({"OptSecond":-1,"OptMinute":-1,"OptHour":-1,"OptDay":-1,"OptMonth":0,"OptWeekDay":-2})",
       "* * * ? * ?"},
      {R"({"OptSecond":59,"OptMinute":59,"OptHour":23,"OptDay":31,"OptMonth":12,"OptWeekDay":6})",
       "59 59 23 31 12 6"},
      {R"({"OptMinute":0})", "0 0 0 * * 0"},  // minute zero is the top of the hour
      {R"({})", "Core.Triggers.Timer.ErrMinute|Minute is empty"},
      {R"({"OptMinute":null})", "Core.Triggers.Timer.ErrMinute|Minute is empty"},
      {R"({"OptSecond":60,"OptMinute":0})", "Core.Triggers.Timer.ErrSecond|invalid second"},
      {R"({"OptSecond":-2,"OptMinute":0})", "Core.Triggers.Timer.ErrSecond|invalid second"},
      {R"({"OptMinute":60})", "Core.Triggers.Timer.ErrMinute|invalid minute"},
      {R"({"OptMinute":0,"OptHour":24})", "Core.Triggers.Timer.ErrHour|invalid hour"},
      {R"({"OptMinute":0,"OptHour":-2})", "Core.Triggers.Timer.ErrHour|invalid hour"},
      {R"({"OptMinute":0,"OptDay":32})", "Core.Triggers.Timer.ErrDay|invalid day"},
      {R"({"OptMinute":0,"OptDay":-2})", "Core.Triggers.Timer.ErrDay|invalid day"},
      {R"({"OptMinute":0,"OptMonth":13})", "Core.Triggers.Timer.ErrMonth|invalid month"},
      {R"({"OptMinute":0,"OptMonth":-1})", "Core.Triggers.Timer.ErrMonth|invalid month"},
      {R"({"OptMinute":0,"OptWeekDay":7})", "Core.Triggers.Timer.ErrDayOfWeek|invalid day of week"},
      {R"({"OptMinute":0,"OptWeekDay":-3})", "Core.Triggers.Timer.ErrDayOfWeek|invalid day of week"},
      {R"({"OptSecond":60,"OptMinute":0,"OptHour":24})", "Core.Triggers.Timer.ErrSecond|invalid second"},
      {R"({"OptSecond":60})", "Core.Triggers.Timer.ErrSecond|invalid second"},
      {R"({"OptMinute":0,"OptHour":24,"OptWeekDay":9})", "Core.Triggers.Timer.ErrHour|invalid hour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config));
    TimerConfig config;
    ASSERT_TRUE(json::Decode(c.config, config));
    auto spec = CronSpec(config);
    std::string want(c.want);
    // A bar marks an expected failure, with the code before it and the message after it. Schedule
    // texts hold digits, spaces, "*" and "?", so they can't be mistaken for one.
    if (auto bar = want.find('|'); bar != std::string::npos) {
      ASSERT_FALSE(spec);
      EXPECT_EQ(spec.error().Code, want.substr(0, bar));
      EXPECT_EQ(spec.error().Message, want.substr(bar + 1));
      continue;
    }
    ASSERT_TRUE(spec) << spec.error().Message;
    EXPECT_EQ(*spec, want);
    EXPECT_TRUE(Schedule::Parse(*spec)) << "the scheduler takes every text CronSpec builds";
  }
}

using TimerFlowTest = FlowTest;

// Runs the node the way a flow does: the scheduler's job sends a message to the node's own input,
// Work adds the payload, and the result goes over the wire to the target. Waiting for two messages
// shows that the schedule repeats instead of firing once.
TEST_F(TimerFlowTest, EverySecondTimerStartsMessagesOnTheBusUntilTheFlowStops) {
  Target out("tmr-out");
  runtime::AddNode("timer", "tmr", {{"tmr-out"}}, EverySecond("tmr"));
  runtime::Start();
  ASSERT_TRUE(out.WaitFor(2, seconds(5)));
  auto t0 = steady_clock::now();
  runtime::Stop();
  // The limit leaves room for slow machines, yet a stop that hung on the timer thread or on a job
  // would exceed it.
  EXPECT_LT(steady_clock::now() - t0, seconds(2));
  std::set<std::string> ids;
  for (const auto& m : out.Messages()) {
    EXPECT_EQ(m["payload"], "tick");
    ASSERT_TRUE(m["id"].is_string());
    EXPECT_EQ(m["id"].get<std::string>().size(), 26u);
    ids.insert(m["id"].get<std::string>());
  }
  // The set drops duplicates, so equal sizes mean that each start carried an id of its own.
  EXPECT_EQ(ids.size(), out.Count());
  std::size_t at_stop = out.Count();
  // Longer than the one-second period, so a scheduler that was still alive would have sent another
  // message by the time the count is compared.
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(out.Count(), at_stop) << "no start after the close";
}

// Shows that the schedule begins with AddNode, not with the run: starts come due before
// runtime::Start, and the job holds them in WaitUntilRunning.
TEST_F(TimerFlowTest, StartsDueBeforeTheRunAreHeldUntilItStarts) {
  Target out("tmr-wait-out");
  runtime::AddNode("timer", "tmr-wait", {{"tmr-wait-out"}}, EverySecond("tmr-wait"));
  // In 1.5 seconds at least one full second begins, so a start has come due, and the zero count
  // below shows it was held back rather than not yet scheduled.
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(out.Count(), 0u);
  runtime::Start();
  EXPECT_TRUE(out.WaitFor(1, milliseconds(900))) << "a start held back goes as soon as the flow runs";
}

TEST_F(TimerFlowTest, RefusedScheduleCreatesNoNode) {
  runtime::testing::LogCapture logs;
  Target out("tmr-bad-out");
  auto config = EverySecond("tmr-bad");
  // One past the last valid hour, 23. Create gives up in CronSpec, before it makes a node or a
  // scheduler.
  config["OptHour"] = 24;
  runtime::AddNode("timer", "tmr-bad", {{"tmr-bad-out"}}, config);
  EXPECT_TRUE(logs.WaitFor("On create error: invalid hour"));
  EXPECT_TRUE(runtime::GetWires("tmr-bad")) << "the node is still recorded";
  runtime::Start();
  // Nothing listens on the node's subjects: a message put to it goes nowhere.
  ASSERT_TRUE(runtime::EmitInput("tmr-bad", nlohmann::json{{"id", "x"}}));
  // Covers both ways a message could still appear: the one just sent by hand, and a schedule that
  // was started in spite of the refusal.
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(out.Count(), 0u);
}

// Calls OnMessage directly, without a bus or a running flow. The last case fails under the
// ErrOnMessage code from Codes(), because the message can't be parsed and so there is nothing to
// write the payload to.
TEST(TimerNodeTest, ReadsThePayloadIntoTheMessage) {
  struct Case {
    std::string_view name;
    nlohmann::json in;
    std::string_view msg;
    std::string_view want;  // output text, or "code|message"
  } cases[] = {
      {"custom text",
       {{"name", "tick"}, {"scope", "Custom"}},
       R"({"id":"x"})",
       R"({"id":"x","payload":"tick"})"},
      {"custom empty",
       {{"name", ""}, {"scope", "Custom"}},
       R"({"id":"x"})",
       "Core.Triggers.Timer.ErrInPayload|Input payload is empty"},
      {"empty text in the message",
       {{"name", "v"}, {"scope", "Message"}},
       R"({"id":"x","v":""})",
       "Core.Triggers.Timer.ErrInPayload|Input payload is empty"},
      {"null is not an empty text",
       {{"name", "v"}, {"scope", "Message"}},
       R"({"id":"x","v":null})",
       R"({"id":"x","payload":null,"v":null})"},
      {"no input reference", nullptr, R"({"id":"x"})", "Core.ErrMsgObject|Empty message object"},
      {"message not JSON",
       {{"name", "tick"}, {"scope", "Custom"}},
       "{",
       "Core.Triggers.Timer.ErrOnMessage|Message parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    auto j = EverySecond("n");
    // For the case without a reference this stores a JSON null, which decodes to an empty
    // InPayload, so the error comes from the value layer and not from the check for empty text.
    j["InPayload"] = c.in;
    TimerConfig config;
    ASSERT_TRUE(json::Decode(j, config));
    TimerNode node(config);  // its scheduler is never started
    auto out = node.OnMessage({}, c.msg);
    std::string want(c.want);
    if (auto bar = want.find('|'); bar != std::string::npos) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().Code, want.substr(0, bar));
      EXPECT_EQ(out.error().Message, want.substr(bar + 1));
      continue;
    }
    ASSERT_TRUE(out) << out.error().Message;
    // The comparison is on the exact text, so member order counts: nlohmann::json keeps its keys
    // sorted, which puts "payload" before "v" in the null case.
    EXPECT_EQ(std::get<std::string>(out->value), want);
  }
}

// Uses a job of its own in place of the one Create adds, with the same wait inside, so that the
// test can count how many jobs entered the wait and how many left it.
TEST(TimerNodeTest, CloseEndsPendingStartsAtOnce) {
  // The test depends on this: in a running flow WaitUntilRunning would not block, and there would
  // be no pending start for the close to end.
  ASSERT_FALSE(runtime::IsRunning());
  TimerConfig config;
  ASSERT_TRUE(json::Decode(EverySecond("tmr-pending"), config));
  TimerNode node(config);
  std::atomic<int> waiting{0}, ended{0};
  ASSERT_TRUE(node.scheduler().Add("* * * * * *", [&](std::stop_token stop) {
    ++waiting;
    // False means that the wait ended through the stop request and not because a flow began to
    // run, which is the result on which the real job returns without sending.
    EXPECT_FALSE(kv::runtime::WaitUntilRunning(stop));  // no flow runs in this test
    ++ended;
  }));
  node.scheduler().Start();
  // The job runs on another thread, so the test polls for it. Closing before a job has begun to
  // wait would prove nothing.
  auto deadline = steady_clock::now() + seconds(5);
  while (waiting.load() == 0 && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_GE(waiting.load(), 1);
  auto t0 = steady_clock::now();
  ASSERT_TRUE(node.OnClose({}));
  EXPECT_LT(steady_clock::now() - t0, seconds(2));
  // Equal counts straight after the close show that OnClose does not return while a job is still
  // inside its wait.
  EXPECT_EQ(ended.load(), waiting.load());
  EXPECT_FALSE(node.scheduler().Running());
}

}  // namespace
}  // namespace kv::nodes::trigger

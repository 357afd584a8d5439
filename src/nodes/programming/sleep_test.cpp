// The sleep node: whole seconds, bytes passed through untouched, and a flow stop ends the sleep.
#include "nodes/programming/sleep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "runtime/runstate.h"
#include "runtime/testing/test_nodes.h"

namespace kv::nodes::programming {
namespace {

using namespace std::chrono;

// Times OnMessage and compares its output with the incoming bytes. MakeSleep sets both delays on
// each node, so the timing checks also run with those settings present. The other tests end a long
// sleep through a flow stop and feed the factory configurations of the wrong type.
SleepNode MakeSleep(float duration) {
  SleepConfig c;
  c.OptDuration = duration;
  c.Common.DelayBefore = 5;  // never used by this type
  c.Common.DelayAfter = 5;
  return SleepNode(c);
}

TEST(SleepNodeTest, SleepsWholeSecondsAndPassesTheBytesOn) {
  // 1.9 is cut to 1 second, so the time must lie from 1000 ms to below 1900 ms; keeping the
  // fraction or rounding up would break the upper bound. 0.5, -3 and NaN mean no sleep. The 1.50
  // in the first message would not survive decoding and encoding again.
  struct Case {
    float duration;
    std::string_view msg;
    milliseconds at_least, below;
  } cases[] = {
      {1.9f, R"({"id":"x","b":1.50})", milliseconds(1000), milliseconds(1900)},
      {0.5f, "not json at all", milliseconds(0), milliseconds(500)},
      {-3, "", milliseconds(0), milliseconds(500)},
      {std::nanf(""), "{}", milliseconds(0), milliseconds(500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    SleepNode node = MakeSleep(c.duration);
    auto t0 = steady_clock::now();
    auto out = node.OnMessage({}, c.msg);
    auto took = steady_clock::now() - t0;
    ASSERT_TRUE(out);
    EXPECT_EQ(std::get<std::string>(out->value), c.msg);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
  }
}

TEST(SleepNodeTest, FlowStopEndsTheSleepAtOnce) {
  runtime::testing::LogCapture quiet;  // the run state writes its console lines here
  runtime::Start();
  // An hour is far beyond the waits below, so the sleep cannot run out by itself.
  SleepNode node = MakeSleep(3600);
  auto done = std::async(std::launch::async, [&] { return node.OnMessage({}, R"({"id":"x"})"); });
  EXPECT_EQ(done.wait_for(milliseconds(200)), std::future_status::timeout);
  auto t0 = steady_clock::now();
  runtime::Stop();
  ASSERT_EQ(done.wait_for(seconds(2)), std::future_status::ready);
  EXPECT_LT(steady_clock::now() - t0, seconds(2));
  auto out = done.get();
  // A sleep cut short is no failure: the message still comes out whole.
  ASSERT_TRUE(out);
  EXPECT_EQ(std::get<std::string>(out->value), R"({"id":"x"})");
}

// A text and a boolean are refused for the duration, not converted to a number.
TEST(SleepFactoryTest, RefusesAConfigurationThatDoesNotDecode) {
  runtime::WorkerFactory<SleepNode> factory;
  for (std::string_view config : {R"({"OptDuration":"1"})", R"({"OptDuration":true})", "[]"}) {
    SCOPED_TRACE(std::string(config));
    auto r = factory.OnCreate({}, config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, "Core.Programming.Sleep.ErrOnCreate");
    EXPECT_EQ(r.error().Message, "Config parse error");
  }
}

}  // namespace
}  // namespace kv::nodes::programming

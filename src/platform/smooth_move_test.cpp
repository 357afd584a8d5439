// The smooth walk's arithmetic and its sleeps, without a display.
#include "platform/smooth_move.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/jitter.h"

namespace kv::platform {
namespace {

using namespace std::chrono;

// Runs the walk against recording callbacks in place of a display: Walk fills a SmoothWalk whose
// post and sleep append to the vectors of a Walked, so the tests can inspect path and pauses
// without moving a pointer or waiting. They cover a target reached, the display's edge and a pause
// cut short. Two table tests check the distance formula and the millisecond conversion apart from
// the walk.
TEST(CrudeDistanceTest, TheLargerComponentTakesTheSmallFactor) {
  struct Case {
    double a, b, want;
  } cases[] = {{10, 0, 4.1421356},           {0, -10, 4.1421356}, {2, 0, 0.8284271},
               {3, 4, 4.0 * 0.41421356 + 3}, {-1, 1, 1.41421356}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    EXPECT_NEAR(CrudeDistance(c.a, c.b), c.want, 1e-6);
  }
}

TEST(MillisToSleepTest, SplitsIntoSecondsAndNanoseconds) {
  // Fractions of a nanosecond are cut, not rounded: 62.4999999 ms is 62,499,999.9 ns and must give
  // 62,499,999. Negative and NaN input must give zero.
  struct Case {
    double ms;
    nanoseconds want;
  } cases[] = {{10, milliseconds(10)},
               {1500.5, nanoseconds(1'500'500'000)},
               {0, nanoseconds(0)},
               {-3, nanoseconds(0)},
               {std::nan(""), nanoseconds(0)},
               {1e-7, nanoseconds(0)},
               {62.4999999, nanoseconds(62'499'999)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(MillisToSleep(c.ms), c.want);
  }
}

struct Walked {
  Result<WalkEnd> result;
  std::vector<MousePos> points;
  std::vector<nanoseconds> pauses;
};

Walked Walk(MousePos from, MousePos to, std::int64_t w = 1280, std::int64_t h = 1024, bool cut = false) {
  Walked out{WalkEnd::kCut, {}, {}};
  auto gen = std::make_shared<DeadbeefGenerator>();
  SmoothWalk walk;
  walk.from = from;
  walk.to = to;
  walk.width = w;
  walk.height = h;
  // Copies of the std::function share one generator through the pointer, so they continue a single
  // random sequence.
  walk.uniform = [gen](double a, double b) { return gen->Uniform(a, b); };
  walk.post = [&](std::int64_t x, std::int64_t y) -> Result<> {
    out.points.push_back({x, y});
    return {};
  };
  walk.sleep = [&](nanoseconds d) {
    out.pauses.push_back(d);
    return !cut;
  };
  out.result = RunSmoothWalk(walk);
  return out;
}

TEST(SmoothWalkTest, EndsAtOnceWhenAlreadyWithinOne) {
  // An offset of (2, 0) has crude length 0.828 and counts as reached; (3, 0) would give 1.243 and
  // start a walk.
  struct Case {
    MousePos from, to;
  } cases[] = {
      {{100, 100}, {100, 100}}, {{100, 100}, {102, 100}}, {{100, 100}, {100, 98}}, {{100, 100}, {100, 101}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to.x);
    auto w = Walk(c.from, c.to);
    ASSERT_TRUE(w.result);
    EXPECT_EQ(*w.result, WalkEnd::kReached);
    EXPECT_TRUE(w.points.empty());
    EXPECT_TRUE(w.pauses.empty());
  }
}

TEST(SmoothWalkTest, ReachesTheTargetInSmallStepsWithAPauseAfterEach) {
  struct Case {
    MousePos from, to;
  } cases[] = {
      {{100, 100}, {600, 400}}, {{1200, 900}, {3, 7}}, {{10, 500}, {10, 20}}, {{0, 0}, {1279, 1023}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to.x);
    auto w = Walk(c.from, c.to);
    ASSERT_TRUE(w.result);
    EXPECT_EQ(*w.result, WalkEnd::kReached);
    ASSERT_FALSE(w.points.empty());
    MousePos prev = c.from;
    for (const MousePos& p : w.points) {
      // A momentum of crude length 1 is at most 1 / 0.41421356 = 2.414 along one axis, which
      // rounds to 2.
      ASSERT_LE(std::llabs(p.x - prev.x), 2);
      ASSERT_LE(std::llabs(p.y - prev.y), 2);
      // The larger component of the momentum is at least 0.707, so rounding moves the point by a
      // pixel or more.
      ASSERT_FALSE(p == prev);
      prev = p;
    }
    EXPECT_LE(CrudeDistance(static_cast<double>(prev.x - c.to.x), static_cast<double>(prev.y - c.to.y)), 1.0);
    ASSERT_EQ(w.pauses.size(), w.points.size());
    for (nanoseconds d : w.pauses) {
      ASSERT_GE(d, milliseconds(1));
      ASSERT_LT(d, milliseconds(3));
    }
  }
}

TEST(SmoothWalkTest, StopsWithFalseWhereAStepWouldLeaveTheDisplay) {
  struct Case {
    MousePos to;
  } cases[] = {{{2000, 100}}, {{-50, 100}}, {{100, 5000}}, {{100, -1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to.x * 10000 + c.to.y);
    auto w = Walk({1270, 100}, c.to);
    ASSERT_TRUE(w.result);
    EXPECT_EQ(*w.result, WalkEnd::kEdge);
    // RunSmoothWalk tests a step before posting it, so the step that ends the walk is not among
    // the points.
    for (const MousePos& p : w.points) {
      ASSERT_GE(p.x, 0);
      ASSERT_LT(p.x, 1280);
      ASSERT_GE(p.y, 0);
      ASSERT_LT(p.y, 1024);
    }
  }
}

TEST(SmoothWalkTest, AStepPauseCutShortEndsTheWalk) {
  auto w = Walk({100, 100}, {600, 400}, 1280, 1024, /*cut=*/true);
  ASSERT_TRUE(w.result);
  EXPECT_EQ(*w.result, WalkEnd::kCut);
  // The point is posted before its pause, so one is recorded although the first pause is cut.
  EXPECT_EQ(w.points.size(), 1u);
}

}  // namespace
}  // namespace kv::platform

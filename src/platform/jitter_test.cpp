// The shared generator: its fixed sequence, its uniform scaling, and whole draws under concurrency.
#include "platform/jitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace kv::platform {
namespace {

TEST(DeadbeefGeneratorTest, DrawsTheFixedSequenceOfAFreshProcess) {
  DeadbeefGenerator g;
  EXPECT_EQ(g.Next(), 0xDEADBEEFu);
  EXPECT_EQ(g.Next(), 0xDEADBECDu);
  EXPECT_EQ(g.Next(), 0xB116B622u);
}

TEST(DeadbeefGeneratorTest, UniformScalesADrawByTheFixedDivisor) {
  struct Case {
    double a, b, divisor;
  } cases[] = {{5, 500, 8676702.606060605}, {0, 62.5, 68719477.72}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.b);
    DeadbeefGenerator raw, scaled;
    for (int i = 0; i < 1000; ++i) {
      const double want = c.a + raw.Next() / c.divisor;
      const double got = scaled.Uniform(c.a, c.b);
      ASSERT_NEAR(got, want, 1e-9);
      ASSERT_GE(got, c.a);
      ASSERT_LT(got, c.b);
    }
  }
  DeadbeefGenerator first;
  EXPECT_NEAR(first.Uniform(5, 500), 435.57, 0.01);  // the first gravity of a smooth move
}

TEST(DeadbeefRandTest, ConcurrentDrawsAreWholeStepsOfTheOneSequence) {
  // Whatever drew before, the draws from here on are a contiguous run of the fixed sequence.
  const std::uint32_t marker = DeadbeefRand();
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::vector<std::uint32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) drawn[t].push_back(DeadbeefRand());
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::uint32_t> all;
  for (auto& d : drawn) all.insert(all.end(), d.begin(), d.end());

  DeadbeefGenerator fresh;
  int skipped = 0;
  while (fresh.Next() != marker) ASSERT_LT(++skipped, 10'000'000);
  std::vector<std::uint32_t> want;
  for (std::size_t i = 0; i < all.size(); ++i) want.push_back(fresh.Next());
  std::sort(all.begin(), all.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(all, want);
}

}  // namespace
}  // namespace kv::platform

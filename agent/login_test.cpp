/*
 * Checks the two parts of the login loop that decide without a prompt, a network or a sleep.
 * Classify receives hand-built exchange results and must sort them into token, retry and fatal
 * end; RetryPause receives failure counts and must return the wait before the next prompt.
 */
#include "agent/login.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using session::LoginError;
using session::LoginTokens;

// The unreachable row shows that the flag wins over the text, which is dropped. The two rows about
// 'B' have different endings and are both fatal because that text is matched by its beginning.
TEST(AgentLoginTest, ClassifiesEachOutcomeOfTheExchange) {
  struct Case {
    std::expected<LoginTokens, LoginError> result;
    Attempt::Kind kind;
    std::string text;
  } cases[] = {
      {LoginTokens{"tok-1", "00ff"}, Attempt::kToken, "tok-1"},
      {std::unexpected(LoginError{"503: [0] ", true}), Attempt::kFatal, ""},
      {std::unexpected(LoginError{"Failed to get a valid salt"}), Attempt::kFatal,
       "Failed to get a valid salt"},
      {std::unexpected(LoginError{"Failed to get a valid public key"}), Attempt::kFatal,
       "Failed to get a valid public key"},
      {std::unexpected(LoginError{"invalid server-supplied 'B', must be 1..N-1"}), Attempt::kFatal,
       "invalid server-supplied 'B', must be 1..N-1"},
      {std::unexpected(LoginError{"invalid server-supplied 'B', u must not be 0"}), Attempt::kFatal,
       "invalid server-supplied 'B', u must not be 0"},
      {std::unexpected(LoginError{"Failed to get a response"}), Attempt::kFatal, "Failed to get a response"},
      {std::unexpected(LoginError{"invalid_credentials"}), Attempt::kRetry, "invalid_credentials"},
      {std::unexpected(LoginError{"M2 didn't check"}), Attempt::kRetry, "M2 didn't check"},
      {std::unexpected(LoginError{""}), Attempt::kRetry, ""},
      // Only the exact texts end the agent; a cloud code that merely contains one is a refusal.
      {std::unexpected(LoginError{"x Failed to get a response"}), Attempt::kRetry,
       "x Failed to get a response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Attempt a = Classify(c.result);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.text, c.text);
  }
}

// With 4 failures there are 0 doublings, so 1000 ms; with 8 there are 4, so 16000 ms; with 9 there
// are 5, and 32000 ms is cut to 30000. The row of 1000 shows that the doublings stop at 5, which
// keeps the shift in range.
TEST(AgentLoginTest, RetryPauseGrowsAfterThreeRefusalsAndIsBounded) {
  using std::chrono::milliseconds;
  struct Case {
    int failures;
    milliseconds want;
  } cases[] = {{0, milliseconds(0)},     {1, milliseconds(0)},       {3, milliseconds(0)},
               {4, milliseconds(1000)},  {5, milliseconds(2000)},    {8, milliseconds(16000)},
               {9, milliseconds(30000)}, {1000, milliseconds(30000)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    EXPECT_EQ(RetryPause(c.failures), c.want);
  }
}

}  // namespace
}  // namespace kv::agent

/*
 * Runs CaptureErrors on lambdas that return a value, return a failure or throw, and checks the
 * resulting Error. The fixture diverts diagnostic lines into a vector for each test, which shows
 * that a thrown std::exception logs one report with a stack, while a value or a plain failure logs
 * nothing.
 */
#include "messaging/capture.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "logging/diag_log.h"
#include "platform/result.h"

namespace kv::messaging {
namespace {

class CaptureErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::SetDiagSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  // The sink captures the fixture, so it has to be replaced before lines_ is destroyed.
  void TearDown() override { logging::SetDiagSink(nullptr); }
  std::vector<std::string> lines_;
};

TEST_F(CaptureErrorsTest, ReturnsTheValueWhenAllIsWell) {
  auto r = CaptureErrors([]() -> Result<int> { return 7; });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 7);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(CaptureErrorsTest, ThrowIsAServerErrorWithItsDescriptionAndAStackLine) {
  auto r = CaptureErrors([]() -> Result<int> { throw std::runtime_error("index out of range"); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Type, ErrorType::SERVER);
  EXPECT_EQ(r.error().Message, "index out of range");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find(" Caught panic: index out of range\n"), std::string::npos) << lines_[0];
  // The message itself accounts for one newline; the others have to come from the text after it.
  EXPECT_GT(std::count(lines_[0].begin(), lines_[0].end(), '\n'), 2) << "expected a stack trace";
}

TEST_F(CaptureErrorsTest, ThrowOfANonExceptionIsAlsoCaught) {
  // An int has no what(), so this reaches the catch-all branch and its fixed text.
  auto r = CaptureErrors([]() -> Result<void> { throw 42; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Type, ErrorType::SERVER);
  EXPECT_EQ(r.error().Message, "unknown fault");
}

TEST_F(CaptureErrorsTest, PlainFailureIsAClientError) {
  auto r = CaptureErrors([]() -> Result<void> { return Fail("no such file"); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Type, ErrorType::CLIENT);
  EXPECT_EQ(r.error().Message, "no such file");
  EXPECT_EQ(r.error().Text(), "CLIENT error: no such file");
  EXPECT_TRUE(lines_.empty());
}

// Error also has Text(), so ToError must test for its own type first; otherwise EOS would turn
// into CLIENT and the count of 3 would be lost.
TEST_F(CaptureErrorsTest, OwnErrorPassesUnchanged) {
  auto r = CaptureErrors([]() -> std::expected<int, Error> {
    return std::unexpected(Error{ErrorType::EOS, "end", 3});
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Type, ErrorType::EOS);
  EXPECT_EQ(r.error().MsgCount, 3u);
}

}  // namespace
}  // namespace kv::messaging

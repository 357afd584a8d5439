// Waiting for a path to appear or to go. Conditions are waited for, never timed: the looks are every 150 ms
// and the limits below leave generous room.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "nodes/filesystem/nodes.h"
#include "nodes/filesystem/test_support.h"
#include "runtime/runstate.h"

namespace kv::nodes::filesystem {
namespace {

using namespace testing;

// Runs a WaitFileNode on one small message and returns its outcome; the tests below differ only in
// path, condition and time-out. Waits that should end by themselves run on the test's thread.
// Those that need an outside event, a new file or a flow stop, run through std::async, so that the
// test can first see them still waiting and then cause the event.
runtime::Outcome<runtime::Output> Wait(const std::string& path, const std::string& cond,
                                       nlohmann::json timeout) {
  return RunNode<WaitFileNode, WaitFileConfig>(
      {{"InPath", Ref(path)}, {"OptCondition", cond}, {"OptTimeout", timeout}}, R"({"id":"m"})");
}

TEST_F(FsTest, WaitPassesWhenTheConditionHolds) {
  Put("there", "");
  // The target "gone" is not created, so the link exists but leads nowhere; the last case expects
  // it to count as absent.
  fs::create_symlink(P("gone"), P("dangling"));
  struct Case {
    std::string path, cond;
  } cases[] = {{P("there"), "to-exist"}, {P("never"), "until-deleted"}, {P("dangling"), "until-deleted"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto out = Wait(c.path, c.cond, Ref("30"));
    ASSERT_TRUE(out.has_value()) << out.error().Message;
    EXPECT_EQ(OutputJson(*out), nlohmann::json::parse(R"({"id":"m"})"));
  }
}

TEST_F(FsTest, WaitSeesAFileThatAppearsLater) {
  auto path = P("later");
  // The lambda holds path by reference; path is declared first and so outlives the future, whose
  // destructor joins the thread.
  auto waiting = std::async(std::launch::async, [&] { return Wait(path, "to-exist", Ref("60")); });
  // 400 ms spans the looks at about 150 and 300 ms, so an absent file has to keep the loop going.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
  Put("later", "x");
  auto out = waiting.get();
  ASSERT_TRUE(out.has_value()) << out.error().Message;
}

TEST_F(FsTest, WaitTimesOutAndChecksItsOptions) {
  ExpectFailure(Wait(P("never"), "to-exist", Ref("1")), "Core.FileSystem.WaitFile.ErrTimeout",
                "Wait element timed out");
  Put("there", "");
  // The file is there, so this fails only because the limit is tested before the look.
  ExpectFailure(Wait(P("there"), "to-exist", Ref("-1")), "Core.FileSystem.WaitFile.ErrTimeout",
                "Wait element timed out");  // a negative time-out ends at the first look
  // Conditions are compared with case, so this one matches nothing and times out although the file
  // exists.
  ExpectFailure(Wait(P("there"), "To-Exist", Ref("1")), "Core.FileSystem.WaitFile.ErrTimeout",
                "Wait element timed out");
  // An empty text has to read as 0 to reach this error.
  ExpectFailure(Wait(P("there"), "to-exist", Ref("")), "Core.FileSystem.WaitFile.ErrNoTimeout",
                "Timeout can not be empty");
  ExpectFailure(Wait("", "to-exist", Ref("1")), "Core.FileSystem.WaitFile.ErrPath", "Path can not be empty");
  // This error comes from reading the option, before the loop begins.
  ExpectFailure(Wait(P("x"), "to-exist", Ref("soon")), "Core.ErrValue", "Not a number");
}

TEST_F(FsTest, AFlowStopEndsAWait) {
  runtime::Start();
  auto waiting = std::async(std::launch::async, [&] { return Wait(P("never"), "to-exist", Ref("600")); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  runtime::Stop();
  // The wait's own limit is 600 s, so an end within 30 s can only come from the stop.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto out = waiting.get();
  ASSERT_TRUE(out.has_value());
  // A stopped wait succeeds without an output, unlike a met condition, which gives the message
  // back.
  EXPECT_TRUE(out->is_none());
}

}  // namespace
}  // namespace kv::nodes::filesystem

// The begin and end nodes as their factories make them: in the scope their own record names.
#include "nodes/flow/begin_end.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "nodes/flow/test_run.h"
#include "runtime/compress.h"
#include "runtime/handler.h"
#include "runtime/runstate.h"
#include "runtime/variables.h"

namespace kv::nodes::flow {
namespace {

using runtime::testing::LogCapture;
using runtime::testing::Tap;

// Checks that a begin or end node reports a message it cannot decode both under its own id and
// under the scope its record names. Each case taps the two error subjects, adds the node, sends it
// a bad text and then reads the error that reached the scope.
TEST(BeginEndScopeTest, PassAnUncaughtFailureUpToTheSubflowTheirRecordNames) {
  testing::RegisterOnce();
  LogCapture quiet;
  runtime::SetFlowID("be-main");
  runtime::Start();
  struct Case {
    std::string type, guid, scope, code;
  } cases[] = {
      {"Core.Flow.Begin", "be-begin", "be-sub-a", "Core.Flow.Begin.ErrOnMessage"},
      {"Core.Flow.End", "be-end", "be-sub-b", "Core.Flow.End.ErrOnMessage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Both taps must be in place before the input is sent, or the error events could be missed.
    Tap up("Error." + c.scope), own("Error." + c.guid);
    runtime::AddNode(c.type, c.guid, {{}}, {{"guid", c.guid}, {"name", "N"}, {"scope", c.scope}});
    // "nope" is not JSON, so the decode fails and the node's own step is not reached.
    ASSERT_TRUE(runtime::EmitInput(c.guid, std::string("nope")));
    ASSERT_TRUE(own.WaitFor(1, std::chrono::seconds(10)));
    ASSERT_TRUE(up.WaitFor(1, std::chrono::seconds(10)));
    // The event's data arrives compressed and must be unpacked before parsing.
    auto plain = runtime::Decompress(up.Data().at(0));
    ASSERT_TRUE(plain);
    auto got = nlohmann::json::parse(*plain, nullptr, false);
    EXPECT_EQ(got["payload"]["error"]["type"], c.code);
    EXPECT_EQ(got["payload"]["error"]["message"], "Message parse error");
  }
  runtime::Stop();
}

}  // namespace
}  // namespace kv::nodes::flow

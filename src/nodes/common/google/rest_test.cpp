// The Google transport against a loopback server that never answers or trickles its answer: a flow stop
// ends the call at once with the stop's own text.
#include "nodes/common/google/rest.h"

#include <gtest/gtest.h>

#include "lib/http/testing/stall_server.h"
#include "runtime/runstate.h"

namespace kv::nodes::common::google {
namespace {

using lib::http::testing::StallServer;

TEST(GooglePostTest, AFlowStopEndsTheCallAtOnce) {
  for (auto mode : {StallServer::Mode::kSilent, StallServer::Mode::kTrickle}) {
    SCOPED_TRACE(static_cast<int>(mode));
    StallServer server(mode);
    runtime::Start();
    Result<RestAnswer> r;
    auto took = lib::http::testing::TimeFromStopToReturn(
        server, [] { runtime::Stop(); },
        [&] {
          r = Post(server.Url() + "/v1/images:annotate?key=k", {"Content-Type: application/json"}, "{}");
        });
    EXPECT_LT(took, std::chrono::seconds(1));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "Post \"" + server.Url() + "/v1/images:annotate\": the flow was stopped");
  }
}

TEST(GooglePostTest, TransportFailuresKeepLibcurlsReason) {
  auto r = Post("http://127.0.0.1:1/token?x=1", {}, "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "Post \"http://127.0.0.1:1/token\": Couldn't connect to server");
}

}  // namespace
}  // namespace kv::nodes::common::google

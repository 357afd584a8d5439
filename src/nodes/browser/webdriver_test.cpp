// The WebDriver client and the image download against a loopback server that never answers (or trickles
// its answer): a flow stop ends the call within a second, with the call's own text.
#include "nodes/browser/webdriver.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/http/testing/stall_server.h"
#include "nodes/browser/page_tools.h"
#include "runtime/runstate.h"

namespace kv::nodes::browser {
namespace {

using lib::http::testing::StallServer;

// Measures how long a blocked call takes to return after runtime::Stop(). Each case begins a run
// with runtime::Start() and gives TimeFromStopToReturn two callbacks, the stop and the call; the
// call leaves its result in a variable outside the lambda, where the error text is checked
// afterwards. Both server modes take the same steps. The last test uses no server and checks a
// plain connection failure.
TEST(WebDriverStopTest, AFlowStopEndsACallAtOnce) {
  for (auto mode : {StallServer::Mode::kSilent, StallServer::Mode::kTrickle}) {
    SCOPED_TRACE(static_cast<int>(mode));
    StallServer server(mode);
    std::string url = server.Url() + "/session/s1/url";
    runtime::Start();
    Result<nlohmann::json> r;
    auto took = lib::http::testing::TimeFromStopToReturn(
        server, [] { runtime::Stop(); },
        [&] {
          r = WebDriverCall("POST", url, {{"url", "about:blank"}});
        });
    EXPECT_LT(took, std::chrono::seconds(1));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "POST " + url + ": request cancelled");
  }
}

TEST(WebDriverStopTest, AFlowStopEndsAnImageDownloadAtOnce) {
  auto path = std::filesystem::path(std::getenv("TMPDIR")) / "image.png";
  for (auto mode : {StallServer::Mode::kSilent, StallServer::Mode::kTrickle}) {
    SCOPED_TRACE(static_cast<int>(mode));
    StallServer server(mode);
    std::string url = server.Url() + "/image.png";
    runtime::Start();
    Result<void> r;
    auto took = lib::http::testing::TimeFromStopToReturn(
        server, [] { runtime::Stop(); }, [&] { r = DownloadToFile(url, path.string()); });
    EXPECT_LT(took, std::chrono::seconds(1));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "Get \"" + url + "\": request cancelled");
    // A download that was cut short must leave nothing at its target. Both modes share this path,
    // so a file left by the first would also show up in the second.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(WebDriverStopTest, TransportFailuresKeepLibcurlsReason) {
  // The test relies on nothing listening on port 1: the connection is refused at once, and the two
  // seconds are only an upper bound.
  auto r = WebDriverCall("GET", "http://127.0.0.1:1/status", nullptr, std::chrono::seconds(2));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "GET http://127.0.0.1:1/status: Couldn't connect to server");
}

}  // namespace
}  // namespace kv::nodes::browser

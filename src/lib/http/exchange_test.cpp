// The exchange's cancel hook against a loopback server that never answers or trickles its body, and the
// texts a caller asking for libcurl's short reasons gets.
#include "lib/http/exchange.h"

#include <gtest/gtest.h>

#include <atomic>

#include "lib/http/testing/stall_server.h"

namespace kv::lib::http {
namespace {

using testing::StallServer;
using testing::TimeFromStopToReturn;
using namespace std::chrono_literals;

// Runs the hook against both a silent peer and one that keeps sending, because cancelling must
// work with and without socket activity.
TEST(ExchangeCancelTest, EndsWithinASecondOfTheHook) {
  for (auto mode : {StallServer::Mode::kSilent, StallServer::Mode::kTrickle}) {
    SCOPED_TRACE(static_cast<int>(mode));
    StallServer server(mode);
    // Atomic, so that the flag may be set on one thread while the exchange polls it on another.
    std::atomic<bool> stop{false};
    ExchangeRequest req;
    req.url = server.Url() + "/slow";
    req.cancelled = [&stop] { return stop.load(); };
    Result<ExchangeResponse> answer;
    auto took = TimeFromStopToReturn(
        server, [&stop] { stop = true; }, [&] { answer = Exchange(req); });
    // Far above the 50 ms poll interval, which leaves room for a slow test machine.
    EXPECT_LT(took, 1s);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text, kCancelled);
    EXPECT_TRUE(IsCancelled(answer.error()));
  }
}

TEST(ExchangeCancelTest, AHookAlreadyTrueSendsNothing) {
  StallServer server;
  ExchangeRequest req;
  req.url = server.Url();
  req.cancelled = [] { return true; };
  auto answer = Exchange(req);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text, kCancelled);
  // Do asks the hook before it parses the URL or sends anything, so no connection may turn up in
  // this time.
  EXPECT_FALSE(server.WaitForConnection(200ms));
}

// Each case fails at a different stage: connecting, the scheme guard, and libcurl's URL parser.
// The first relies on nothing listening on port 1 of the loopback address.
TEST(ExchangeTest, ShortReasonsAreLibcurlsTexts) {
  struct Case {
    std::string url;
    std::string want;
  } cases[] = {
      {"http://127.0.0.1:1/x", "Couldn't connect to server"},
      {"ftp://127.0.0.1/x", "Unsupported protocol"},
      {"http://", "URL using bad/illegal format or missing URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ExchangeRequest req;
    req.url = c.url;
    req.curl_reasons = true;
    auto answer = Exchange(req);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text, c.want);
  }
}

TEST(ExchangeTest, ABodySinkGetsTheBodyAsItComes) {
  StallServer server(StallServer::Mode::kTrickle);
  ExchangeRequest req;
  req.url = server.Url();
  std::string seen;
  long status = 0;
  req.body_sink = [&](long s, std::string_view chunk) {
    status = s;
    seen += chunk;
    // The byte is appended before the answer is given, so the refused third byte is still in seen.
    return seen.size() < 3;  // refuses the third byte
  };
  auto answer = Exchange(req);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text, "answer body not taken");
  EXPECT_EQ(status, 200);
  // Exactly three bytes also shows that the sink is not called again once it has refused.
  EXPECT_EQ(seen, "   ");
}

}  // namespace
}  // namespace kv::lib::http

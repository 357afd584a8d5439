/*
 * Runs the same cases against two brokers, through the process-wide connection that the free
 * functions such as Send, Subscribe and Request share. Each broker starts when a test first needs
 * it and stays up until the suite ends, while the connection is made anew for each test. Lines for
 * the diagnostic log are caught per test, so a case can check both the error a caller gets and
 * what was logged. Handlers run on other threads, so the cases wait on counts or conditions and
 * guard shared locals.
 */
#include "messaging/conn.h"

#include <gtest/gtest.h>
#include <nats/nats.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "logging/diag_log.h"
#include "messaging/server.h"
#include "messaging/test_peer.h"

namespace kv::messaging {
namespace {

// The same behaviour whichever broker the connection reaches: Debian's nats-server over libnats, or our
// broker running in this process, to which the connection is attached directly.
enum class Peer { kNatsServer, kInProcess };

class ConnTest : public ::testing::TestWithParam<Peer> {
 protected:
  // The connection goes first, so that it is not left attached to a broker that is being torn
  // down.
  static void TearDownTestSuite() {
    CloseConnection();
    delete nats_;
    nats_ = nullptr;
    if (ours_) ours_->Shutdown();
    ours_.reset();
  }
  static ConnectOptions Options() {
    if (GetParam() == Peer::kNatsServer) {
      // EXPECT rather than ASSERT, as a fatal assertion cannot be used in a function that returns
      // a value.
      if (!nats_) {
        nats_ = new testing::NatsServerPeer;
        EXPECT_TRUE(nats_->Start().has_value());
      }
      return nats_->connect_options();
    }
    if (!ours_) ours_ = RunServer(ServerOptions{.Port = 0});
    // Port 0 leaves the port open, so the options alone cannot say where the broker listens; the
    // running broker is passed as well.
    return ConnectOptionsFor(ServerOptions{.Port = 0}, *ours_);
  }
  // Each test connects afresh: the tests of both brokers take turns.
  void SetUp() override {
    ASSERT_TRUE(ConnectSelf(Options()).has_value());
    // Set only after connecting, so lines logged by the connect itself stay out of diag_ and tests
    // can expect an exact number. It captures this, hence TearDown must remove it before the
    // fixture goes.
    logging::SetDiagSink([this](std::string_view l) {
      std::lock_guard lock(mu_);
      diag_.emplace_back(l);
    });
  }
  void TearDown() override { logging::SetDiagSink(nullptr); }
  std::vector<std::string> Diag() {
    std::lock_guard lock(mu_);
    return diag_;
  }

  // Static because gtest builds a new fixture for each test, while the brokers must outlive them.
  static testing::NatsServerPeer* nats_;
  static std::unique_ptr<Broker> ours_;
  std::mutex mu_;
  std::vector<std::string> diag_;
};
testing::NatsServerPeer* ConnTest::nats_ = nullptr;
std::unique_ptr<Broker> ConnTest::ours_;

using testing::DropLog;
using testing::HeldHandler;
using testing::Inbox;

TEST_P(ConnTest, OneSubscriptionGetsItsMessagesOneAtATimeInOrder) {
  Inbox in;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  auto sub = Subscribe("order.test", [&](const Msg& m) {
    // fetch_add returns the count before this call, so anything but 0 means another call is still
    // inside. The sleep widens the window in which an overlap would show.
    if (inside.fetch_add(1) != 0) overlap = true;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    inside.fetch_sub(1);
    // Last: once the test has seen every message it may end, and a delivery still returning from this
    // handler must not touch the test's locals after that.
    in.Add(m.data);
  });
  ASSERT_TRUE(sub.has_value());
  // Publish from two threads; each thread's messages must arrive in its order.
  auto pub = [](char tag) {
    for (int i = 0; i < 300; ++i)
      ASSERT_TRUE(Send("order.test", std::string(1, tag) + std::to_string(i)).has_value());
  };
  std::thread a(pub, 'a'), b(pub, 'b');
  a.join();
  b.join();
  ASSERT_TRUE(in.WaitFor(600));
  EXPECT_FALSE(overlap.load());
  // One counter per publisher: a0 b0 a1 b1 and a0 a1 b0 b1 both pass, a1 before a0 fails. Order
  // between the two threads is left open.
  int next_a = 0, next_b = 0;
  for (const std::string& s : in.got) {
    int n = std::stoi(s.substr(1));
    if (s[0] == 'a') {
      EXPECT_EQ(n, next_a++);
    } else {
      EXPECT_EQ(n, next_b++);
    }
  }
}

TEST_P(ConnTest, AHandlerThatCannotKeepUpIsReportedWhenDroppingBegins) {
  DropLog drops;
  auto held = std::make_shared<HeldHandler>();
  auto sub = testing::FloodHeld(held, "flood.node", "flood.node", kPendingMsgsLimit + 100);
  ASSERT_TRUE(sub);
  // Over a socket the messages reach the client's queue a little later.
  std::vector<std::string> reports;
  // Polls for at most 500 times 10 ms, about 5 s, and stops at the first report.
  for (int i = 0; i < 500 && reports.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    reports = drops.Reports();
  }
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(reports[0].starts_with("flood.node began ")) << reports[0];
  held->Release();
  ASSERT_TRUE(sub->Unsubscribe());
  const auto diag = Diag();
  EXPECT_TRUE(std::any_of(diag.begin(), diag.end(), [](const std::string& line) {
    return line.find("slow consumer, messages dropped on subscription flood.node") != std::string::npos;
  }));
}

TEST_P(ConnTest, DifferentSubscriptionsRunInParallel) {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  bool both = false;
  auto handler = [&](const Msg&) {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    // The wait gives up mu, so the other handler can enter and raise arrived to 2. Were the two
    // run one after the other, the first would sit here with arrived at 1 until its 5 s were over.
    both = cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived >= 2; });
  };
  auto s1 = Subscribe("par.one", handler);
  auto s2 = Subscribe("par.two", handler);
  ASSERT_TRUE(s1 && s2);
  ASSERT_TRUE(Send("par.one", "x"));
  ASSERT_TRUE(Send("par.two", "y"));
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived >= 2; }));
  // The handlers need mu to leave their wait and write both, so it is let go before the pause.
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(both);
}

TEST_P(ConnTest, RequestGetsTheFirstReply) {
  auto sub = Subscribe("svc.echo", [](const Msg& m) { (void)Send(m.reply, "re:" + std::string(m.data)); });
  ASSERT_TRUE(sub.has_value());
  auto r = Request("svc.echo", "ping", 5);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, "re:ping");
}

TEST_P(ConnTest, RequestToNobodyWaitsOutItsTimeOut) {
  auto start = std::chrono::steady_clock::now();
  auto r = Request("nobody.home", "x", 1);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  // The text and the elapsed time together rule out an early answer that nobody is listening. The
  // limit is 1 s; 990 ms leaves a little room for timer rounding.
  EXPECT_EQ(r.error().text, "nats: timeout");
  EXPECT_GE(took, std::chrono::milliseconds(990));
  auto diag = Diag();
  ASSERT_EQ(diag.size(), 1u);
  EXPECT_TRUE(diag[0].ends_with(" nrpc: nats nobody.home request failed: nats: timeout\n")) << diag[0];
}

TEST_P(ConnTest, BadSubjectsAreRefusedAndTheConnectionSurvives) {
  // A space, both wildcards, an empty subject, and a line break that would start a second protocol
  // command if it reached the wire.
  for (std::string bad : {"a b", "x.*", "x.>", "", "a\r\nPUB y 1"}) {
    SCOPED_TRACE(bad);
    auto r = Send(bad, "data");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "nats: invalid subject");
    EXPECT_FALSE(Request(bad, "data", 1).has_value());
  }
  // Wildcards are allowed when subscribing, so it is the space that gets this one refused.
  EXPECT_FALSE(Subscribe("a b.>", [](const Msg&) {}).has_value());
  auto diag = Diag();
  ASSERT_FALSE(diag.empty());
  EXPECT_NE(diag[0].find("nrpc: nats publish failed: nats: invalid subject"), std::string::npos);
  EXPECT_TRUE(Connected());
  // A round trip shows that the connection still carries messages, beyond what its state says.
  Inbox in;
  auto sub = Subscribe("still.up", [&](const Msg& m) { in.Add(m.data); });
  ASSERT_TRUE(Send("still.up", "yes"));
  EXPECT_TRUE(in.WaitFor(1));
}

TEST_P(ConnTest, OversizedDataIsRefusedBeforeSending) {
  EXPECT_EQ(MaxPayload(), std::optional<std::size_t>(1 << 20));  // what callers check before sending
  // One byte over the limit: 1048577 against 1048576.
  auto r = Send("big.data", std::string((1 << 20) + 1, 'x'));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text.find("maximum payload"), std::string::npos) << r.error().text;
  auto diag = Diag();
  ASSERT_EQ(diag.size(), 1u);
  EXPECT_NE(diag[0].find("nrpc: nats publish failed: "), std::string::npos);
  // A NATS server closes the connection of a client that exceeds the payload limit, so the refusal
  // has to come before anything is sent.
  EXPECT_TRUE(Connected());
}

TEST_P(ConnTest, UnsubscribeFromInsideTheHandlerStopsDelivery) {
  Inbox in;
  std::shared_ptr<Subscription> self;
  std::mutex mu;
  auto sub = Subscribe("once.only", [&](const Msg& m) {
    in.Add(m.data);
    std::lock_guard lock(mu);
    ASSERT_TRUE(self->Unsubscribe().has_value());
    ASSERT_TRUE(self->Unsubscribe().has_value());  // twice is harmless
  });
  ASSERT_TRUE(sub.has_value());
  {
    // The handler reads self under the same mutex. Nothing is sent until it is set, so the handler
    // does not find it null.
    std::lock_guard lock(mu);
    self = *sub;
  }
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Send("once.only", std::to_string(i)));
  ASSERT_TRUE(in.WaitFor(1));
  // Messages 1 to 4 may already be queued when the first call unsubscribes; the pause gives any
  // wrongly delivered one time to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(in.got.size(), 1u);
  std::lock_guard lock(mu);
  self.reset();
}

TEST_P(ConnTest, WithoutConnectionEverythingFailsAsInvalidConnection) {
  CloseConnection();
  auto s = Send("x.y", "d");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text, "nats: invalid connection");
  auto r = Request("x.y", "d", 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "nats: invalid connection");
  EXPECT_FALSE(MaxPayload().has_value());
  EXPECT_FALSE(Subscribe("x.y", [](const Msg&) {}).has_value());
  auto diag = Diag();
  // One line from Send, then one from Request; MaxPayload and the refused Subscribe add none.
  ASSERT_EQ(diag.size(), 2u);
  EXPECT_TRUE(diag[1].ends_with("nrpc: nats x.y request failed: nats: invalid connection\n"));
}

TEST_P(ConnTest, ConnectToNobodyFails) {
  // Drops the connection made by SetUp, so that Connected() below tells of the failed attempt.
  CloseConnection();
  auto r = ConnectSelf({"127.0.0.1", 1});
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(Connected());
}

INSTANTIATE_TEST_SUITE_P(Brokers, ConnTest, ::testing::Values(Peer::kNatsServer, Peer::kInProcess),
                         [](const auto& info) {
                           // gtest appends this to the test name, as in
                           // RequestGetsTheFirstReply/InProcess, so the names must be unique and
                           // free of spaces.
                           return info.param == Peer::kNatsServer ? "NatsServer" : "InProcess";
                         });

}  // namespace
}  // namespace kv::messaging

/*
 * Exercises RunServer from default settings to process exit. The success cases start a broker on a
 * free port, connect to it, then close the connection before shutting the broker down. The failure
 * cases use factories that return nothing or a broker whose Start fails, and run as death tests
 * because RunServer ends the process.
 */
#include "messaging/server.h"

#include <gtest/gtest.h>

#include "messaging/conn.h"
#include "messaging/test_peer.h"

namespace kv::messaging {
namespace {

TEST(RunServerTest, DefaultsAreTheRobotsBrokerSettings) {
  ServerOptions o = DefaultTestOptions();
  EXPECT_EQ(o.Host, "127.0.0.1");
  EXPECT_EQ(o.Port, 4222);
  EXPECT_EQ(o.MaxControlLine, 256);
  EXPECT_EQ(o.MaxPayload, 1 << 20);
  EXPECT_FALSE(o.NoLog);
  EXPECT_FALSE(o.NoSigs);
}

TEST(RunServerTest, ReturnsAReadyBroker) {
  // Port 0 asks the test broker for a free port; connecting proves it is ready.
  ServerOptions o;
  o.Port = 0;
  // Declared before broker because the adapter keeps a plain pointer to it; locals are destroyed
  // in reverse order, so the peer outlives the adapter.
  testing::NatsServerPeer peer;
  auto broker = RunServer(
      [&]() -> std::unique_ptr<Broker> {
        // Start only stores the options; the peer is really started in WaitReady, which has the
        // timeout that the peer's Start needs.
        struct Adapter : Broker {
          testing::NatsServerPeer* p;
          ServerOptions opts;
          Result<void> Start(const ServerOptions& o2) override {
            opts = o2;
            return {};
          }
          bool WaitReady(std::chrono::milliseconds t) override { return p->Start(opts, t).has_value(); }
          void Shutdown() override { p->Stop(); }
          int Port() const override { return p->port(); }
        };
        auto a = std::make_unique<Adapter>();
        a->p = &peer;
        return a;
      },
      o);
  ASSERT_NE(broker, nullptr);
  EXPECT_TRUE(ConnectSelf({"127.0.0.1", peer.port()}).has_value());
  CloseConnection();
  broker->Shutdown();
}

TEST(RunServerTest, EmbeddedBrokerCarriesRequestsOfTheRobotsConnection) {
  ServerOptions o;
  o.Port = 0;
  auto broker = RunServer(o);
  ASSERT_NE(broker, nullptr);
  ASSERT_GT(broker->Port(), 0);
  ASSERT_TRUE(ConnectSelf(ConnectOptionsFor(o, *broker)).has_value());
  // The handler answers on the reply subject with the data plus "!", so "{}" must come back as
  // "{}!". That shows the request reached the subscriber and the answer found its way back.
  auto sub =
      Subscribe("Core.Flow.Begin", [](const Msg& m) { (void)Send(m.reply, std::string(m.data) + "!"); });
  ASSERT_TRUE(sub.has_value());
  auto r = Request("Core.Flow.Begin", "{}", 5);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(*r, "{}!");
  (void)(*sub)->Unsubscribe();
  sub->reset();
  CloseConnection();
  broker->Shutdown();
}

TEST(RunServerDeathTest, NoBrokerEndsTheProcess) {
  EXPECT_EXIT(RunServer([] { return std::unique_ptr<Broker>(); }, std::nullopt), ::testing::ExitedWithCode(2),
              "No NATS Server object returned\\.");
}

TEST(RunServerDeathTest, BrokerThatCannotStartEndsTheProcess) {
  // WaitReady would fail too, but Start is checked first, so the expected text carries its reason
  // and not the readiness one.
  struct Broken : Broker {
    Result<void> Start(const ServerOptions&) override { return Fail("address in use"); }
    bool WaitReady(std::chrono::milliseconds) override { return false; }
    void Shutdown() override {}
    int Port() const override { return 0; }
  };
  EXPECT_EXIT(RunServer([] { return std::make_unique<Broken>(); }, std::nullopt),
              ::testing::ExitedWithCode(2), "NATS server failed to start: address in use");
}

}  // namespace
}  // namespace kv::messaging

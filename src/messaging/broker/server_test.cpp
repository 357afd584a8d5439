// Server life cycle and its limits, with raw protocol clients.
#include "messaging/broker/server.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "messaging/broker/test_support.h"

namespace kv::messaging::broker {
namespace {

using testing::RawClient;

TEST(Server, StartFailsWhenThePortIsTaken) {
  asio::io_context io;
  asio::ip::tcp::acceptor holder(io, {asio::ip::make_address("127.0.0.1"), 0});
  int port = holder.local_endpoint().port();
  auto server = Server::Start({.port = port});
  ASSERT_FALSE(server);
  EXPECT_NE(server.error().text.find(std::to_string(port)), std::string::npos) << server.error().text;
}

TEST(Server, StartFailsOnANonNumericHost) { EXPECT_FALSE(Server::Start({.host = "localhost", .port = 0})); }

TEST(Server, ReadyServerAcceptsAndShutdownIsIdempotent) {
  auto server = Server::Start({.port = 0});
  ASSERT_TRUE(server);
  ASSERT_TRUE((*server)->WaitReady(std::chrono::seconds(10)));
  RawClient c;
  ASSERT_TRUE(c.Connect((*server)->port()));
  EXPECT_NE(c.ReadAll(std::chrono::milliseconds(10)).info.find("\"max_payload\":1048576"), std::string::npos);
  (*server)->Shutdown();
  (*server)->Shutdown();
  EXPECT_FALSE((*server)->WaitReady(std::chrono::milliseconds(10)));
  EXPECT_TRUE(c.ReadAll().closed);
}

TEST(Server, HeadersAreStrippedForASubscriberWithoutThem) {
  auto server = Server::Start({.port = 0});
  ASSERT_TRUE(server);
  RawClient plain, with_headers, pub;
  ASSERT_TRUE(plain.Connect((*server)->port()));
  ASSERT_TRUE(with_headers.Connect((*server)->port()));
  ASSERT_TRUE(pub.Connect((*server)->port()));
  plain.Send("CONNECT {\"verbose\":false}\r\nSUB h.* 7\r\nPING\r\n");
  with_headers.Send("CONNECT {\"verbose\":false,\"headers\":true}\r\nSUB h.> 8\r\nPING\r\n");
  ASSERT_TRUE(plain.WaitFor("PONG\r\n"));
  ASSERT_TRUE(with_headers.WaitFor("PONG\r\n"));
  pub.Send(
      "CONNECT {\"verbose\":false,\"headers\":true}\r\nHPUB h.x r 18 23\r\nNATS/1.0\r\nK: "
      "v\r\n\r\nhello\r\nPING\r\n");
  ASSERT_TRUE(pub.WaitFor("PONG\r\n"));
  ASSERT_TRUE(plain.WaitFor("hello\r\n"));
  ASSERT_TRUE(with_headers.WaitFor("hello\r\n"));
  EXPECT_EQ(plain.ReadAll(std::chrono::milliseconds(20)).reply, "PONG\r\nMSG h.x 7 r 5\r\nhello\r\n");
  EXPECT_EQ(with_headers.ReadAll(std::chrono::milliseconds(20)).reply,
            "PONG\r\nHMSG h.x 8 r 18 23\r\nNATS/1.0\r\nK: v\r\n\r\nhello\r\n");
}

// One publisher keeps publishing on the same subject while subscriptions come and go (a wildcard one
// joins, one leaves, one ends at its maximum): every publish reaches exactly those subscribed then.
TEST(Server, RepeatedSubjectSeesSubscriptionChanges) {
  auto server = Server::Start({.port = 0});
  ASSERT_TRUE(server);
  RawClient sub, pub;
  ASSERT_TRUE(sub.Connect((*server)->port()));
  ASSERT_TRUE(pub.Connect((*server)->port()));
  // Waits for the answer to a fresh PING, so that everything sent before it has been handled.
  auto sync = [](RawClient& c) {
    auto pongs = [&] {
      std::size_t n = 0;
      for (auto at = c.received().find("PONG\r\n"); at != std::string::npos;
           at = c.received().find("PONG\r\n", at + 1))
        ++n;
      return n;
    };
    const std::size_t want = pongs() + 1;
    c.Send("PING\r\n");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (pongs() < want && std::chrono::steady_clock::now() < deadline)
      c.WaitFor("\n\n", std::chrono::milliseconds(50));
    return pongs() == want;
  };
  auto step = [&](std::string_view change, std::string_view payload) {
    sub.Send(change);
    ASSERT_TRUE(sync(sub));
    pub.Send("PUB t.x 1\r\n" + std::string(payload) + "\r\n");
    ASSERT_TRUE(sync(pub));
  };
  pub.Send("CONNECT {\"verbose\":false}\r\n");
  sub.Send("CONNECT {\"verbose\":false}\r\n");
  step("", "0");                            // nobody
  step("SUB t.x 1\r\n", "a");               // 1
  step("SUB t.* 2\r\nUNSUB 2 2\r\n", "b");  // 1 and 2
  step("", "c");                            // 1 and 2, which has now had its two
  step("UNSUB 1\r\n", "d");                 // nobody
  step("SUB t.> 3\r\n", "e");               // 3
  step("", "f");                            // 3
  ASSERT_TRUE(sync(sub));
  std::string got = sub.ReadAll(std::chrono::milliseconds(20)).reply;
  for (auto at = got.find("PONG\r\n"); at != std::string::npos; at = got.find("PONG\r\n")) got.erase(at, 6);
  // Within one publish the order among subscriptions is not fixed.
  const std::vector<std::string> want = {
      "MSG t.x 1 1\r\na\r\n", "MSG t.x 1 1\r\nb\r\n", "MSG t.x 2 1\r\nb\r\n", "MSG t.x 1 1\r\nc\r\n",
      "MSG t.x 2 1\r\nc\r\n", "MSG t.x 3 1\r\ne\r\n", "MSG t.x 3 1\r\nf\r\n"};
  std::size_t total = 0;
  for (const auto& frame : want) {
    EXPECT_NE(got.find(frame), std::string::npos) << frame;
    total += frame.size();
  }
  EXPECT_EQ(got.size(), total) << got;
}

// What an in-process subscriber was given, in order.
class RecordingSink : public LocalSink {
 public:
  void Deliver(std::string_view, std::string_view, std::string_view data,
               std::optional<std::string_view>) override {
    std::lock_guard lock(mu_);
    got_ += data;
  }
  std::string got() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::string got_;
};

// The in-process twin of the case above: one thread keeps publishing on the same subject while other
// threads subscribe and unsubscribe in between, and a client on a socket joins. Every publish reaches
// exactly those subscribed when it was made; once the broker is shut down, publishing fails, and a new
// broker's subscribers are reached, not the old one's.
TEST(Server, InProcessPublishesSeeSubscriptionChangesMadeOnOtherThreads) {
  auto server = Server::Start({.port = 0});
  ASSERT_TRUE(server);
  auto pub = (*server)->Local();
  auto other = (*server)->Local();
  auto a = std::make_shared<RecordingSink>(), b = std::make_shared<RecordingSink>();
  auto publish = [&](std::string_view data) { ASSERT_TRUE(pub->Publish("t.x", "", data)); };
  auto elsewhere = [](auto f) { std::thread(f).join(); };
  std::uint64_t ha = 0, hb = 0;
  publish("0");  // nobody
  elsewhere([&] { ha = *other->Subscribe("t.x", a); });
  publish("1");  // a
  elsewhere([&] { hb = *other->Subscribe("t.*", b); });
  publish("2");  // a and b
  publish("3");
  elsewhere([&] { other->Unsubscribe(ha); });
  publish("4");  // b
  RawClient sock;
  ASSERT_TRUE(sock.Connect((*server)->port()));
  sock.Send("CONNECT {\"verbose\":false}\r\nSUB t.> 9\r\nPING\r\n");
  ASSERT_TRUE(sock.WaitFor("PONG\r\n", std::chrono::seconds(3)));
  publish("5");  // b and the socket
  EXPECT_TRUE(sock.WaitFor("MSG t.x 9 1\r\n5\r\n", std::chrono::seconds(3))) << sock.received();
  elsewhere([&] { other->Unsubscribe(hb); });
  publish("6");  // the socket
  EXPECT_TRUE(sock.WaitFor("MSG t.x 9 1\r\n6\r\n", std::chrono::seconds(3))) << sock.received();
  EXPECT_EQ(a->got(), "123");
  EXPECT_EQ(b->got(), "2345");

  (*server)->Shutdown();
  auto closed = pub->Publish("t.x", "", "7");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text, "nats: connection closed");

  auto next = Server::Start({.port = 0});
  ASSERT_TRUE(next);
  auto c = std::make_shared<RecordingSink>();
  auto next_pub = (*next)->Local();
  ASSERT_TRUE((*next)->Local()->Subscribe("t.x", c));
  ASSERT_TRUE(next_pub->Publish("t.x", "", "8"));
  EXPECT_EQ(c->got(), "8");
  EXPECT_EQ(b->got(), "2345");
}

TEST(Server, SlowConsumerIsCutOffAndPublisherCarriesOn) {
  auto server = Server::Start({.port = 0, .max_pending = 256 << 10});
  ASSERT_TRUE(server);
  RawClient slow, pub;
  ASSERT_TRUE(slow.Connect((*server)->port()));
  ASSERT_TRUE(pub.Connect((*server)->port()));
  slow.Send("CONNECT {\"verbose\":false}\r\nSUB flood 1\r\nPING\r\n");
  ASSERT_TRUE(slow.WaitFor("PONG\r\n"));
  // The slow client stops reading while 64 MiB are published to it.
  const std::string chunk = "PUB flood 65536\r\n" + std::string(65536, 'z') + "\r\n";
  pub.Send("CONNECT {\"verbose\":false}\r\n");
  for (int i = 0; i < 1024; ++i) pub.Send(chunk);
  pub.Send("PING\r\n");
  ASSERT_TRUE(pub.WaitFor("PONG\r\n", std::chrono::seconds(20)));
  auto got = slow.ReadAll(std::chrono::milliseconds(500));
  EXPECT_TRUE(got.closed);
  // What reached it is bounded by the pending limit plus the kernel's socket buffers.
  EXPECT_LT(got.reply.size(), std::size_t{24} << 20);
  EXPECT_FALSE(pub.closed());
}

TEST(Server, ClientsThatStallMidPayloadAreBoundedTogether) {
  // Room for two partial payloads of 1 MiB: the third client that stalls is cut, the first two and a
  // client that publishes whole messages carry on; once one of the two has gone, its room is free again.
  auto server = Server::Start({.port = 0, .max_partial_payloads = 2 << 20});
  ASSERT_TRUE(server);
  const int port = (*server)->port();
  const std::string stall = "CONNECT {\"verbose\":false}\r\nPUB big 1048576\r\n" + std::string(1048566, 's');
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(stalled.back()->Connect(port));
    stalled.back()->Send(stall);
    if (i < 2) {
      EXPECT_FALSE(stalled.back()->WaitForReply(std::chrono::milliseconds(300))) << i;
    }
  }
  EXPECT_TRUE(stalled[2]->WaitFor("-ERR 'Maximum Payload Violation'\r\n"));
  EXPECT_TRUE(stalled[2]->ReadAll().closed);
  RawClient other;
  ASSERT_TRUE(other.Connect(port));
  other.Send("CONNECT {\"verbose\":false}\r\nSUB small 1\r\nPUB small 5\r\nhello\r\nPING\r\n");
  EXPECT_TRUE(other.WaitFor("MSG small 1 5\r\nhello\r\nPONG\r\n"));
  // The first stalled client completes its message; the second leaves mid-payload.
  stalled[0]->Send(std::string(10, 's') + "\r\nPING\r\n");
  EXPECT_TRUE(stalled[0]->WaitFor("PONG\r\n"));
  stalled[1].reset();
  RawClient again[2];
  for (auto& c : again) {
    ASSERT_TRUE(c.Connect(port));
    c.Send(stall);
  }
  for (auto& c : again) {
    EXPECT_FALSE(c.WaitForReply(std::chrono::milliseconds(300)));
    c.Send(std::string(10, 's') + "\r\nPING\r\n");
    EXPECT_TRUE(c.WaitFor("PONG\r\n"));
  }
}

}  // namespace
}  // namespace kv::messaging::broker

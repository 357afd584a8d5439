// Server life cycle and its limits, with raw protocol clients.
#include "messaging/broker/server.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kv::messaging::broker

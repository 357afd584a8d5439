// Only processes of our own OS user may use the broker: the socket-owner lookup on a fixed listing,
// and live connections from this user and from "nobody".
#include "platform/peer_user.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "messaging/broker/server.h"
#include "messaging/broker/test_support.h"

namespace kv::messaging::broker {
namespace {

using platform::FindSocketOwner;
using platform::SocketEndpoint;

// A file that cannot be opened gives an empty string rather than an error, so the caller has to
// check for that.
std::string Fixture(const std::string& name) {
  std::ifstream f(std::string(std::getenv("KV_SOURCE_DIR")) + "/src/messaging/broker/testdata/" + name);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(PeerUser, FindsTheOwnerOfTheMatchingSocket) {
  const std::string v4 = Fixture("proc_net_tcp"), v6 = Fixture("proc_net_tcp6");
  // On an empty listing the rows that want -1 would pass without testing anything.
  ASSERT_FALSE(v4.empty());
  // The lookup is from the socket's own end, so one connection has two answers: local port 50000
  // with remote port 4222 gives the client's user, 1000, and the same pair swapped gives the
  // server's, 0. The listing is held by reference, so the strings read above must outlive the
  // table.
  struct Case {
    std::string_view name;
    const std::string& listing;
    SocketEndpoint local, remote;
    long want;  // -1: not found
  } cases[] = {
      {"client side of a v4 connection", v4, {"127.0.0.1", 50000}, {"127.0.0.1", 4222}, 1000},
      {"server side of the same connection", v4, {"127.0.0.1", 4222}, {"127.0.0.1", 50000}, 0},
      {"other source address", v4, {"127.0.0.2", 50001}, {"127.0.0.1", 4222}, 65534},
      {"ports must both match", v4, {"127.0.0.1", 50001}, {"127.0.0.1", 4222}, -1},
      {"address must match", v4, {"127.0.0.3", 50000}, {"127.0.0.1", 4222}, -1},
      {"listener is not a connection", v4, {"127.0.0.1", 4222}, {"127.0.0.1", 0}, -1},
      {"v6 loopback", v6, {"::1", 50002}, {"::1", 4222}, 1001},
      {"v4 peer of a dual-stack socket", v6, {"127.0.0.1", 50003}, {"127.0.0.1", 4222}, 1002},
      {"not a numeric address", v4, {"localhost", 50000}, {"127.0.0.1", 4222}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = FindSocketOwner(c.listing, c.local, c.remote);
    if (c.want < 0) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, static_cast<platform::UserId>(c.want));
    }
  }
}

TEST(PeerUser, LiveConnectionBelongsToThisUser) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket client(io), served(io);
  // The kernel completes the handshake from the listen backlog, so connect returns before accept
  // is called and one thread can play both ends.
  client.connect(acceptor.local_endpoint());
  acceptor.accept(served);
  auto local = served.local_endpoint(), remote = served.remote_endpoint();
  // The endpoints are passed as the accepting side sees them, its own first, in the same order as
  // the broker's accept handler passes them.
  auto uid = platform::PeerUid({local.address().to_string(), local.port()},
                               {remote.address().to_string(), remote.port()});
  ASSERT_TRUE(uid) << uid.error().text;
  EXPECT_EQ(*uid, platform::CurrentUserId());
}

// Runs a raw client in the shell, optionally as another user, and returns the first bytes it read.
std::string FirstBytes(int port, bool as_nobody) {
  // The /dev/tcp path is a feature of bash, hence the explicit bash below. Four bytes are just
  // enough for "INFO", and head then exits without waiting for the broker to close.
  std::string client = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + " && head -c 4 <&3";
  // The time limit keeps a silent server from hanging the test; the result is then whatever had
  // arrived.
  std::string cmd = "timeout 10 " +
                    std::string(as_nobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                    "bash -c '" + client + "' 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[64];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(PeerUser, BrokerRefusesAnotherUserBeforeInfo) {
  // Only root may switch to user 65534, and the broker, which runs in this process, then counts
  // root as its own user.
  if (platform::CurrentUserId() != 0) GTEST_SKIP() << "needs root to run a client as nobody";
  auto server = Server::Start({.port = 0});
  ASSERT_TRUE(server) << server.error().text;
  ASSERT_TRUE((*server)->WaitReady(std::chrono::seconds(10)));
  EXPECT_EQ(FirstBytes((*server)->port(), false), "INFO");
  // The accept handler closes a refused socket before any Connection exists to send a greeting, so
  // the client reads end of stream.
  EXPECT_EQ(FirstBytes((*server)->port(), true), "");
  // Without the check, the same client is served.
  auto open = Server::Start({.port = 0, .check_peer_user = false});
  ASSERT_TRUE(open);
  // This also proves that the client can run as nobody here: a failed setpriv would give the same
  // empty string as a refusal.
  EXPECT_EQ(FirstBytes((*open)->port(), true), "INFO");
}

}  // namespace
}  // namespace kv::messaging::broker

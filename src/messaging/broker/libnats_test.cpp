// The broker driven by the C client library the robot itself uses.
#include <gtest/gtest.h>
#include <nats/nats.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/broker/server.h"

namespace kv::messaging::broker {
namespace {

// Runs a real broker in the test process and talks to it over loopback through libnats
// connections, with raw sockets where a test needs exact bytes or a reader it can stall. The
// fixture owns the server and the connections, and Inbox carries messages from the library's
// callbacks to the test body. Tests connect, subscribe and flush the subscriber before another
// connection publishes, because only the flush's round trip shows that the broker has the
// subscription. They then wait for the expected count, and where an extra message would be an
// error they pause before checking exact numbers.
class LibnatsTest : public ::testing::Test {
 protected:
  // No fixed port is asked for; every connection below reads the real one back from
  // server_->port().
  void SetUp() override { StartServer({.port = 0}); }
  // Tests that need other options call this again before they connect. A failed ASSERT leaves only
  // this function, not the test that called it.
  void StartServer(Options options) {
    // The server from SetUp goes first, so two never run side by side. Connections made before
    // this point would lose their broker.
    server_.reset();
    auto s = Server::Start(std::move(options));
    ASSERT_TRUE(s) << s.error().text;
    server_ = std::move(*s);
    // A started server is not yet taken as a ready one; without the wait a first connect could
    // come too early.
    ASSERT_TRUE(server_->WaitReady(std::chrono::seconds(10)));
  }
  void TearDown() override {
    // Clients go before the server, so no test connection sees the broker vanish during cleanup.
    for (auto* c : conns_) natsConnection_Destroy(c);
    server_.reset();
  }

  natsConnection* Connect(bool asap = false) {
    natsConnection* nc = nullptr;
    natsStatus s = TryConnect(&nc, asap);
    // EXPECT and not ASSERT, as ASSERT cannot be used in a function that returns a value. On
    // failure the caller gets null, which the tests check themselves.
    EXPECT_EQ(s, NATS_OK) << natsStatus_GetText(s);
    return nc;
  }
  // asap: the client writes every publish at once (SendAsap) instead of batching them.
  natsStatus TryConnect(natsConnection** out, bool asap = false) {
    natsOptions* opts = nullptr;
    natsOptions_Create(&opts);
    natsOptions_SetSendAsap(opts, asap);
    std::string url = "nats://127.0.0.1:" + std::to_string(server_->port());
    natsOptions_SetURL(opts, url.c_str());
    // With this set, a request that nobody serves runs into its timeout. The timeout test depends
    // on it, and the no-responders test builds its own options to leave it out.
    natsOptions_DisableNoResponders(opts, true);
    natsOptions_SetTimeout(opts, 5000);
    // A connection the broker closes has to stay closed, or the later status checks could see a
    // fresh connection instead of the lost one.
    natsOptions_SetAllowReconnect(opts, false);
    natsConnection* nc = nullptr;
    natsStatus s = natsConnection_Connect(&nc, opts);
    // The connection works on its own copy of the options, so they can go whether or not the
    // connect succeeded.
    natsOptions_Destroy(opts);
    // A refused connect leaves nc null and out of the list, so TearDown only meets real
    // connections.
    if (nc) conns_.push_back(nc);
    *out = nc;
    return s;
  }

  // A raw protocol client with a small receive buffer, subscribed and past its PONG.
  void SubscribeWithSmallWindow(asio::ip::tcp::socket& socket, const std::string& sub) {
    // Opened by hand because the buffer size must be set before connecting: the TCP handshake
    // settles the window scale.
    socket.open(asio::ip::tcp::v4());
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server_->port())});
    // The broker works through the commands in order, so the PONG proves that the subscription in
    // `sub` was taken in.
    asio::write(socket, asio::buffer("CONNECT {\"verbose\":false}\r\n" + sub + "PING\r\n"));
    // What is read up to the PONG, the broker's greeting included, is dropped here. Tests
    // therefore compare only the bytes that come later. A closed socket makes read_some throw,
    // which ends the loop.
    std::string got;
    char buf[4096];
    while (got.find("PONG\r\n") == std::string::npos) got.append(buf, socket.read_some(asio::buffer(buf)));
  }

  std::unique_ptr<Server> server_;
  // Owns each connection in it until TearDown. A test that destroys one early must also erase it
  // here.
  std::vector<natsConnection*> conns_;
};

// Collects the messages a subscription receives.
struct Inbox {
  // Guards both vectors: the library calls On from its own thread while the test body waits or
  // counts.
  std::mutex mu;
  std::condition_variable cv;
  // Both grow under one lock, so index i means the same message in each.
  std::vector<std::string> subjects, data;

  // `closure` is the Inbox given at subscribe time, and it must outlive the subscription.
  static void On(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    auto* self = static_cast<Inbox*>(closure);
    {
      std::lock_guard lock(self->mu);
      self->subjects.emplace_back(natsMsg_GetSubject(msg));
      // Built from pointer and length, so a payload with zero bytes in it is kept whole.
      self->data.emplace_back(natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
    }
    // Notified after the lock is released, so the woken waiter can take it at once.
    self->cv.notify_all();
    // The callback owns the message and has to free it.
    natsMsg_Destroy(msg);
  }
  // True as soon as at least n messages are in, false when the time runs out. More may still
  // follow, so this alone never proves an exact count.
  bool WaitCount(std::size_t n, std::chrono::milliseconds t = std::chrono::seconds(5)) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, t, [&] { return subjects.size() >= n; });
  }
  std::size_t Count() {
    std::lock_guard lock(mu);
    return subjects.size();
  }
};

TEST_F(LibnatsTest, PublishReachesPlainAndWildcardSubscribers) {
  natsConnection* sub_conn = Connect();
  natsConnection* pub_conn = Connect();
  ASSERT_TRUE(sub_conn && pub_conn);
  Inbox exact, star, tail;
  natsSubscription *s1 = nullptr, *s2 = nullptr, *s3 = nullptr;
  ASSERT_EQ(natsConnection_Subscribe(&s1, sub_conn, "node.a.OnMessage", Inbox::On, &exact), NATS_OK);
  ASSERT_EQ(natsConnection_Subscribe(&s2, sub_conn, "node.*.OnMessage", Inbox::On, &star), NATS_OK);
  ASSERT_EQ(natsConnection_Subscribe(&s3, sub_conn, "node.>", Inbox::On, &tail), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(sub_conn), NATS_OK);
  // The subject is sent as the body too, so the data alone shows what was matched. Of the four,
  // the exact subscription takes one, the star two, since "node.a.OnClose" has another last token,
  // and the tail three; "other" matches none.
  for (const char* subj : {"node.a.OnMessage", "node.b.OnMessage", "node.a.OnClose", "other"}) {
    ASSERT_EQ(natsConnection_PublishString(pub_conn, subj, subj), NATS_OK);
  }
  ASSERT_EQ(natsConnection_Flush(pub_conn), NATS_OK);
  ASSERT_TRUE(tail.WaitCount(3));
  ASSERT_TRUE(star.WaitCount(2));
  ASSERT_TRUE(exact.WaitCount(1));
  // The waits above end at the expected counts; a message delivered by mistake gets this long to
  // show up before the exact comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(exact.data, (std::vector<std::string>{"node.a.OnMessage"}));
  EXPECT_EQ(star.data, (std::vector<std::string>{"node.a.OnMessage", "node.b.OnMessage"}));
  EXPECT_EQ(tail.data, (std::vector<std::string>{"node.a.OnMessage", "node.b.OnMessage", "node.a.OnClose"}));
  natsSubscription_Destroy(s1);
  natsSubscription_Destroy(s2);
  natsSubscription_Destroy(s3);
}

// Answers on the reply subject the request carries. The "re:" prefix shows that the body passed
// through this responder.
void Echo(natsConnection* nc, natsSubscription*, natsMsg* msg, void*) {
  std::string reply = std::string("re:") + std::string(natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
  natsConnection_PublishString(nc, natsMsg_GetReply(msg), reply.c_str());
  natsMsg_Destroy(msg);
}

TEST_F(LibnatsTest, RequestGetsTheReplyAndRequestToNobodyTimesOut) {
  natsConnection* server_conn = Connect();
  natsConnection* client = Connect();
  ASSERT_TRUE(server_conn && client);
  natsSubscription* sub = nullptr;
  ASSERT_EQ(natsConnection_Subscribe(&sub, server_conn, "svc", Echo, nullptr), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(server_conn), NATS_OK);
  // Each round sends another body, so a reply that belongs to an earlier request would not compare
  // equal.
  for (int i = 0; i < 20; ++i) {
    natsMsg* reply = nullptr;
    std::string body = "q";
    body += std::to_string(i);
    ASSERT_EQ(natsConnection_RequestString(&reply, client, "svc", body.c_str(), 2000), NATS_OK);
    EXPECT_EQ(std::string(natsMsg_GetData(reply), natsMsg_GetDataLength(reply)), "re:" + body);
    natsMsg_Destroy(reply);
  }
  natsMsg* reply = nullptr;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(natsConnection_RequestString(&reply, client, "nobody.home", "x", 300), NATS_TIMEOUT);
  // Ten milliseconds under the requested 300, to leave room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  // A request that times out must leave its connection usable.
  EXPECT_EQ(natsConnection_Status(client), NATS_CONN_STATUS_CONNECTED);
  natsSubscription_Destroy(sub);
}

TEST_F(LibnatsTest, RequestToNobodyFailsFastWhenTheClientAsksForNoResponders) {
  // Built by hand and not through Connect, which switches the no-responders answer off.
  natsOptions* opts = nullptr;
  natsOptions_Create(&opts);
  std::string url = "nats://127.0.0.1:" + std::to_string(server_->port());
  natsOptions_SetURL(opts, url.c_str());
  natsConnection* nc = nullptr;
  ASSERT_EQ(natsConnection_Connect(&nc, opts), NATS_OK);
  natsOptions_Destroy(opts);
  // Handed to the fixture, so TearDown destroys it like the others.
  conns_.push_back(nc);
  natsMsg* reply = nullptr;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(natsConnection_RequestString(&reply, nc, "nobody.home", "x", 3000), NATS_NO_RESPONDERS);
  // The bound lies below the 3000 ms timeout, so passing means an answer came and the request did
  // not just expire, even on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

TEST_F(LibnatsTest, QueueGroupDeliversEachMessageToOneMember) {
  natsConnection* a = Connect();
  natsConnection* b = Connect();
  natsConnection* pub = Connect();
  ASSERT_TRUE(a && b && pub);
  Inbox ia, ib, plain;
  natsSubscription *sa = nullptr, *sb = nullptr, *sp = nullptr;
  ASSERT_EQ(natsConnection_QueueSubscribe(&sa, a, "work", "workers", Inbox::On, &ia), NATS_OK);
  ASSERT_EQ(natsConnection_QueueSubscribe(&sb, b, "work", "workers", Inbox::On, &ib), NATS_OK);
  // A subscriber outside the group must get all 200 messages, whichever member each one went to.
  ASSERT_EQ(natsConnection_Subscribe(&sp, b, "work", Inbox::On, &plain), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(a), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(b), NATS_OK);
  constexpr int kN = 200;
  for (int i = 0; i < kN; ++i)
    ASSERT_EQ(natsConnection_PublishString(pub, "work", std::to_string(i).c_str()), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(pub), NATS_OK);
  ASSERT_TRUE(plain.WaitCount(kN));
  // The plain count says nothing about connection a, which may still be receiving, and a duplicate
  // needs time to arrive too.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The sum has to match exactly: a message given to both members would push it over 200, a lost
  // one under.
  EXPECT_EQ(ia.Count() + ib.Count(), static_cast<std::size_t>(kN));
  // Members are picked at random for each message: a fair share each, far from all to one.
  EXPECT_GE(ia.Count(), 60u);
  // With 200 even picks the mean is 100 and the standard deviation about 7, so 60 lies more than
  // five deviations down and chance alone hardly ever gets there.
  EXPECT_GE(ib.Count(), 60u);
  natsSubscription_Destroy(sa);
  natsSubscription_Destroy(sb);
  natsSubscription_Destroy(sp);
}

TEST_F(LibnatsTest, AutoUnsubscribeStopsAfterTheLimit) {
  natsConnection* nc = Connect();
  ASSERT_TRUE(nc);
  Inbox in;
  natsSubscription* sub = nullptr;
  ASSERT_EQ(natsConnection_Subscribe(&sub, nc, "limited", Inbox::On, &in), NATS_OK);
  // Set before anything is published, so the count starts at the first message: of ten sent, three
  // may arrive.
  ASSERT_EQ(natsSubscription_AutoUnsubscribe(sub, 3), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(nc), NATS_OK);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(natsConnection_PublishString(nc, "limited", "x"), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(nc), NATS_OK);
  ASSERT_TRUE(in.WaitCount(3));
  // Gives messages four to ten time to turn up if the limit did not hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(in.Count(), 3u);
  natsSubscription_Destroy(sub);
}

TEST_F(LibnatsTest, OneMebibyteIsAcceptedAndOneByteMoreIsRefusedWithoutLosingTheConnection) {
  natsConnection* nc = Connect();
  ASSERT_TRUE(nc);
  // The client learns this limit from the broker when it connects: 1 << 20 is 1048576 bytes.
  EXPECT_EQ(natsConnection_GetMaxPayload(nc), 1 << 20);
  Inbox in;
  natsSubscription* sub = nullptr;
  ASSERT_EQ(natsConnection_Subscribe(&sub, nc, "big", Inbox::On, &in), NATS_OK);
  std::string max(1 << 20, 'm');
  std::string over((1 << 20) + 1, 'o');
  EXPECT_EQ(natsConnection_Publish(nc, "big", max.data(), static_cast<int>(max.size())), NATS_OK);
  // The client checks the size against that limit itself and sends nothing, so the connection
  // carries on with the next publish.
  EXPECT_EQ(natsConnection_Publish(nc, "big", over.data(), static_cast<int>(over.size())), NATS_MAX_PAYLOAD);
  EXPECT_EQ(natsConnection_PublishString(nc, "big", "after"), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(nc), NATS_OK);
  // Two and not three: the full-size message and "after", with no trace of the oversized one
  // between them.
  ASSERT_TRUE(in.WaitCount(2));
  EXPECT_EQ(in.data[0], max);
  EXPECT_EQ(in.data[1], "after");
  EXPECT_EQ(natsConnection_Status(nc), NATS_CONN_STATUS_CONNECTED);
  natsSubscription_Destroy(sub);
}

TEST_F(LibnatsTest, EachPublishersOrderIsKeptUnderConcurrentPublishers) {
  natsConnection* sub_conn = Connect();
  ASSERT_TRUE(sub_conn);
  struct Seen {
    std::mutex mu;
    // The last number seen from each publisher. Order is only promised within one publisher, so
    // each has its own entry.
    std::map<std::string, long> last;
    long out_of_order = 0;
    std::atomic<long> total{0};
  } seen;
  natsSubscription* sub = nullptr;
  // It captures nothing, so it converts to the C callback type; its state comes in through
  // `closure`.
  auto on = [](natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    auto* s = static_cast<Seen*>(closure);
    std::string d(natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
    // "p2:17" splits into the publisher "p2" and the number 17.
    auto colon = d.find(':');
    std::string who = d.substr(0, colon);
    long n = std::stol(d.substr(colon + 1));
    {
      std::lock_guard lock(s->mu);
      // Starting at -1 makes 0 the first number that fits.
      auto [it, fresh] = s->last.emplace(who, -1);
      if (n != it->second + 1) ++s->out_of_order;
      // Stored even after a mismatch, so one gap counts once: 4, 6, 7 gives a single out-of-order
      // message.
      it->second = n;
    }
    // Atomic, so the waiting loop can poll it without the lock, and raised only after the
    // bookkeeping is done.
    ++s->total;
    natsMsg_Destroy(msg);
  };
  ASSERT_EQ(natsConnection_Subscribe(&sub, sub_conn, "seq.*", on, &seen), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(sub_conn), NATS_OK);
  constexpr int kPublishers = 4, kEach = 5000;
  std::vector<natsConnection*> pubs;
  // Connections are made on the test's thread because conns_ has no lock; each publisher thread
  // then uses its own.
  for (int p = 0; p < kPublishers; ++p) pubs.push_back(Connect());
  std::vector<std::thread> threads;
  for (int p = 0; p < kPublishers; ++p) {
    // p is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, p] {
      std::string subj = "seq." + std::to_string(p);
      for (int i = 0; i < kEach; ++i) {
        std::string d = "p";
        d.append(std::to_string(p)).append(1, ':').append(std::to_string(i));
        natsConnection_PublishString(pubs[p], subj.c_str(), d.c_str());
      }
      natsConnection_Flush(pubs[p]);
    });
  }
  for (auto& t : threads) t.join();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.total < kPublishers * kEach && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen.total.load(), kPublishers * kEach);
  std::lock_guard lock(seen.mu);
  EXPECT_EQ(seen.out_of_order, 0);
  EXPECT_EQ(seen.last.size(), static_cast<std::size_t>(kPublishers));
  natsSubscription_Destroy(sub);
}

// Publishers that write message by message as fast as they can are read in pauses, many messages at a
// time: every message must still arrive whole and in order, across the read buffer's edges, while a
// client trading requests and replies on the side is answered throughout.
TEST_F(LibnatsTest, StreamingPublishersLoseNothingWhileRequestsAreAnswered) {
  natsConnection* sub_conn = Connect();
  natsConnection* responder = Connect();
  natsConnection* requester = Connect(true);
  ASSERT_TRUE(sub_conn && responder && requester);
  // The payload of message i of publisher p: its name and number, then filler of up to 300 bytes, and
  // now and then of several kilobytes.
  auto payload = [](int p, int i) {
    std::string d = std::to_string(p) + ":" + std::to_string(i) + ":";
    // Message 1 gets 7919 % 300 = 119 filler bytes and message 97 gets 5097, so message ends keep
    // falling at different places in a read.
    std::size_t filler = i % 97 == 0 ? 5000 + i % 300 : (i * 7919) % 300;
    // The letter changes with each message and differs between the publishers, so bytes taken from
    // a neighbour show up.
    d.append(filler, static_cast<char>('a' + (i + p) % 26));
    return d;
  };
  struct Seen {
    std::function<std::string(int, int)> payload;
    std::mutex mu;
    // How many correct messages each publisher has delivered, which is also the number expected
    // next.
    long next[2] = {0, 0};
    long wrong = 0;
    std::atomic<long> total{0};
  } seen;
  seen.payload = payload;
  auto on = [](natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    auto* s = static_cast<Seen*>(closure);
    std::string d(natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
    int p = d[0] - '0';
    {
      std::lock_guard lock(s->mu);
      // The range check comes first because p indexes next. After a mismatch next stays put, so
      // one lost message makes the rest from that publisher count as wrong.
      if (p < 0 || p > 1 || d != s->payload(p, static_cast<int>(s->next[p]))) {
        ++s->wrong;
      } else {
        ++s->next[p];
      }
    }
    // Wrong messages count too, so damaged content does not keep the wait below running to its
    // deadline.
    ++s->total;
    natsMsg_Destroy(msg);
  };
  natsSubscription* sub = nullptr;
  ASSERT_EQ(natsConnection_Subscribe(&sub, sub_conn, "stream.*", on, &seen), NATS_OK);
  // Lifts the client's own queue limits. Otherwise libnats could drop messages when the callback
  // falls behind, and that would look like a loss in the broker.
  natsSubscription_SetPendingLimits(sub, -1, -1);
  ASSERT_EQ(natsConnection_Flush(sub_conn), NATS_OK);
  auto echo = [](natsConnection* nc, natsSubscription*, natsMsg* msg, void*) {
    natsConnection_Publish(nc, natsMsg_GetReply(msg), natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
    natsMsg_Destroy(msg);
  };
  natsSubscription* svc = nullptr;
  ASSERT_EQ(natsConnection_Subscribe(&svc, responder, "svc", echo, nullptr), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(responder), NATS_OK);

  constexpr int kEach = 20000;
  natsConnection* pubs[2] = {Connect(true), Connect(true)};
  ASSERT_TRUE(pubs[0] && pubs[1]);
  // Stays true until the subscriber has everything or the deadline passes, so requests go on while
  // the broker is still delivering.
  std::atomic<bool> publishing{true};
  std::vector<std::thread> threads;
  for (int p = 0; p < 2; ++p) {
    threads.emplace_back([&, p] {
      std::string subj = "stream." + std::to_string(p);
      for (int i = 0; i < kEach; ++i) {
        std::string d = payload(p, i);
        natsConnection_Publish(pubs[p], subj.c_str(), d.data(), static_cast<int>(d.size()));
      }
      natsConnection_Flush(pubs[p]);
    });
  }
  // Plain ints are enough: only the asking thread writes them, and they are read after it is
  // joined.
  int answered = 0, asked = 0;
  std::thread asking([&] {
    while (publishing) {
      std::string q = "q" + std::to_string(asked++);
      natsMsg* reply = nullptr;
      natsStatus s =
          natsConnection_Request(&reply, requester, "svc", q.data(), static_cast<int>(q.size()), 5000);
      // The request is already counted in `asked`, so a failure shows up as answered < asked.
      if (s != NATS_OK) continue;
      if (std::string(natsMsg_GetData(reply), natsMsg_GetDataLength(reply)) == q) ++answered;
      natsMsg_Destroy(reply);
    }
  });
  for (auto& t : threads) t.join();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (seen.total < 2 * kEach && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  publishing = false;
  asking.join();
  EXPECT_EQ(seen.total.load(), 2 * kEach);
  {
    std::lock_guard lock(seen.mu);
    EXPECT_EQ(seen.wrong, 0);
    EXPECT_EQ(seen.next[0], kEach);
    EXPECT_EQ(seen.next[1], kEach);
  }
  // Keeps the next check from passing as 0 == 0.
  EXPECT_GT(asked, 0);
  EXPECT_EQ(answered, asked);
  natsSubscription_Destroy(svc);
  natsSubscription_Destroy(sub);
}

TEST_F(LibnatsTest, ConnectionsPastTheCapAreRefusedWithAClearError) {
  StartServer({.port = 0, .max_connections = 2});
  ASSERT_TRUE(Connect());
  natsConnection* second = Connect();
  ASSERT_TRUE(second);
  natsConnection* third = nullptr;
  natsStatus s = TryConnect(&third);
  EXPECT_NE(s, NATS_OK);
  // The library keeps the last error per thread, and it holds the text the broker sent along with
  // the refusal.
  EXPECT_NE(std::string(nats_GetLastError(nullptr)).find("maximum connections exceeded"), std::string::npos)
      << nats_GetLastError(nullptr);
  // A place frees up when a client leaves.
  natsConnection_Destroy(second);
  // Without this, TearDown would destroy the same connection again.
  conns_.erase(std::find(conns_.begin(), conns_.end(), second));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The broker notices the closed socket in its own time, so the connect is retried. Each refused
  // attempt leaves `third` null.
  while ((s = TryConnect(&third)) != NATS_OK && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(s, NATS_OK);
}

// A subscriber that never reads: the broker stops queueing for it at the limit, tells it "Slow Consumer"
// and closes it, while a subscriber that keeps up gets every message.
TEST_F(LibnatsTest, ASlowConsumerIsCutAndTheOthersGoOn) {
  // 256 << 10 is 262144 bytes, a small part of the roughly four million published.
  StartServer({.port = 0, .max_pending = 256 << 10});
  asio::io_context io;
  asio::ip::tcp::socket stalled(io);
  SubscribeWithSmallWindow(stalled, "SUB bulk 1\r\n");
  std::string got;
  char buf[65536];

  natsConnection* fast = Connect();
  natsConnection* pub = Connect();
  ASSERT_TRUE(fast && pub);
  Inbox in;
  natsSubscription* sub = nullptr;
  ASSERT_EQ(natsConnection_Subscribe(&sub, fast, "bulk", Inbox::On, &in), NATS_OK);
  // The fast client must not drop messages on its own side, or its count would not speak for the
  // broker.
  ASSERT_EQ(natsSubscription_SetPendingLimits(sub, -1, -1), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(fast), NATS_OK);
  constexpr int kN = 4000;  // 4 MiB, far past what the stalled reader's socket and limit can hold
  std::string payload(1024, 'p');
  for (int i = 0; i < kN; ++i)
    ASSERT_EQ(natsConnection_Publish(pub, "bulk", payload.data(), static_cast<int>(payload.size())), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(pub), NATS_OK);
  ASSERT_TRUE(in.WaitCount(kN, std::chrono::seconds(20)));

  // Now read what the stalled client was sent: whole messages, then the error, then the end.
  std::error_code ec;
  for (;;) {
    // The error_code overload turns the broker's close into the end of the loop instead of an
    // exception.
    std::size_t n = stalled.read_some(asio::buffer(buf), ec);
    if (ec) break;
    got.append(buf, n);
  }
  ASSERT_TRUE(got.ends_with("-ERR 'Slow Consumer'\r\n"))
      << got.substr(got.size() > 200 ? got.size() - 200 : 0);
  std::string frame = "MSG bulk 1 1024\r\n" + payload + "\r\n";
  // 17 header bytes, 1024 of payload and CR LF make 1043 per frame. The division rounds down, so a
  // frame cut short makes the comparison below fail.
  std::size_t frames = (got.size() - std::strlen("-ERR 'Slow Consumer'\r\n")) / frame.size();
  EXPECT_EQ(got, [&] {
    std::string want;
    for (std::size_t i = 0; i < frames; ++i) want += frame;
    return want + "-ERR 'Slow Consumer'\r\n";
  }());
  // Fewer frames than were published shows that the limit cut the stream.
  EXPECT_LT(frames, static_cast<std::size_t>(kN));
  EXPECT_EQ(natsConnection_Status(fast), NATS_CONN_STATUS_CONNECTED);
  natsSubscription_Destroy(sub);
}

// A reader slower than the publisher but not stalled gets every message intact and in order, however
// its socket splits the writes.
TEST_F(LibnatsTest, ASlowButSteadyReaderGetsEveryMessage) {
  asio::io_context io;
  asio::ip::tcp::socket reader(io);
  SubscribeWithSmallWindow(reader, "SUB steady 7\r\n");
  std::string got;
  char buf[1500];
  natsConnection* pub = Connect();
  ASSERT_TRUE(pub);
  constexpr int kN = 3000;
  // Publishing needs its own thread, because this one has to read at the same time to keep the
  // broker's queue from filling.
  std::thread publisher([&] {
    for (int i = 0; i < kN; ++i) {
      std::string d = std::to_string(i) + std::string(1000, 's');
      natsConnection_Publish(pub, "steady", d.data(), static_cast<int>(d.size()));
    }
    natsConnection_Flush(pub);
  });
  std::string want;
  // The whole expected stream is built first, as its length tells the reader when to stop: the
  // connection stays open, so no end of stream would.
  for (int i = 0; i < kN; ++i) {
    std::string d = std::to_string(i) + std::string(1000, 's');
    want += "MSG steady 7 " + std::to_string(d.size()) + "\r\n" + d + "\r\n";
  }
  while (got.size() < want.size()) {
    std::error_code ec;
    std::size_t n = reader.read_some(asio::buffer(buf), ec);
    // If the broker cuts the reader off, the shorter text fails the comparison below.
    if (ec) break;
    got.append(buf, n);
  }
  publisher.join();
  // Compared as a bool, so a failure prints two sizes and not about three megabytes of text.
  EXPECT_TRUE(got == want) << "got " << got.size() << " bytes of " << want.size();
}

TEST_F(LibnatsTest, ShutdownDisconnectsClients) {
  natsConnection* nc = Connect();
  ASSERT_TRUE(nc);
  // Only shut down here; the Server object lives on until TearDown resets it.
  server_->Shutdown();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The client finds out through its socket, a little later, so the status is polled.
  while (natsConnection_Status(nc) == NATS_CONN_STATUS_CONNECTED &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(natsConnection_Status(nc), NATS_CONN_STATUS_CONNECTED);
}

}  // namespace
}  // namespace kv::messaging::broker

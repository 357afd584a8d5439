// Raw protocol transcripts replayed against our broker and against Debian's nats-server: the lines after
// INFO, and whether the connection was closed, must be the same.
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "messaging/broker/server.h"
#include "messaging/broker/test_support.h"

namespace kv::messaging::broker {
namespace {

using testing::RawClient;
using testing::ReferenceServer;
using testing::Transcript;

// Sends scripted protocol text to the broker over raw connections and compares what comes back.
// RunOne plays one script, and RunAll plays a table of them against one port and keeps the
// transcripts in table order, so two servers can be compared index by index. Two tests take their
// expected replies from a running nats-server; the third compares the broker with itself, sending
// the same bytes whole and in two pieces. Scripts on one server share its subjects, so they either
// run in turn or use subjects of their own.
struct Case {
  std::string_view name;
  std::string in;
};

// Builds names of exact length for the size limits: 254 letters plus " 1" make 256 characters of
// arguments for PUB and SUB, and 255 letters make 257.
std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// Switches off the +OK after each accepted command and the pedantic subject check, so a case shows
// just the replies it is about.
const std::string kQuiet = "CONNECT {\"verbose\":false,\"pedantic\":false}\r\n";
// Leaves `pedantic` unnamed, so it keeps its default of true. Without "headers" an HPUB is not
// accepted.
const std::string kHeaders = "CONNECT {\"verbose\":false,\"headers\":true}\r\n";

// The table holds no expected replies, as these come from the reference server. The text of a case
// also steers how it is run: one ending in "PING\r\n" is read until its PONG, and one containing
// "SUB " runs alone. A new case whose messages could be delivered to another must therefore
// contain that text.
std::vector<Case> Cases() {
  return {
      // Greeting, keep-alive and the defaults before CONNECT (verbose and pedantic on).
      {"ping before connect", "PING\r\n"},
      {"ping lower case and trailing bytes", "ping\r\nPINGXX\r\nPING" + Repeat('X', 600) + "\r\n"},
      {"pong is silent", "PONG\r\nPONGX\r\nPING\r\n"},
      {"lf only line ends", kQuiet + "PING\nPUB foo 1\nx\r\nPING\r\n"},
      {"+OK from client", "+OK\r\n+OKX\r\nPING\r\n"},
      {"+O is unknown", "+O\r\n"},
      {"client -ERR closes", "-ERR 'x'\r\nPING\r\n"},
      {"-ERR without text", kQuiet + "-ERR\r\n"},
      {"client INFO object", "INFO {}\r\nINFO\t{\"a\":1}\r\nPING\r\n"},
      {"client INFO not json", "INFO x\r\n"},
      {"client INFO empty", kQuiet + "INFO\r\n"},
      // CONNECT forms.
      {"connect verbose", "CONNECT {\"verbose\":true}\r\nPING\r\n"},
      {"connect quiet", "CONNECT {\"verbose\":false}\r\nSUB foo 1\r\nPING\r\n"},
      {"connect key case", "CONNECT {\"Verbose\":false}\r\nPING\r\n"},
      {"connect without blank", "CONNECT{\"verbose\":false}\r\nPING\r\n"},
      {"connect null field keeps default", "CONNECT {\"verbose\":null}\r\nPING\r\n"},
      {"connect null", "CONNECT null\r\nPING\r\n"},
      {"connect keeps unnamed fields", "CONNECT {\"pedantic\":true}\r\nPUB foo.* 0\r\n\r\nPING\r\n"},
      {"connect full client",
       "CONNECT {\"protocol\":1,\"verbose\":false,\"pedantic\":false,\"lang\":\"c\","
       "\"version\":\"3\",\"name\":\"a\",\"tls_required\":false}\r\nPING\r\n"},
      {"connect empty", "CONNECT\r\n"},
      {"connect garbage", "CONNECT {bad}\r\n"},
      {"connect trailing garbage", "CONNECT {} x\r\nPING\r\n"},
      {"connect array", "CONNECT [1]\r\n"},
      {"connect wrong bool type", "CONNECT {\"verbose\":\"x\"}\r\nPING\r\n"},
      {"connect wrong string type", "CONNECT {\"name\":5}\r\nPING\r\n"},
      {"connect float protocol", "CONNECT {\"protocol\":1.5}\r\n"},
      {"connect bad protocol", "CONNECT {\"protocol\":5}\r\n"},
      {"connect negative protocol", "CONNECT {\"protocol\":-1}\r\n"},
      {"no responders needs headers", "CONNECT {\"no_responders\":true}\r\nPING\r\n"},
      {"connect too long", "CONNECT {\"name\":\"" + Repeat('x', 250) + "\"}\r\nPING\r\n"},
      {"connectx", "CONNECTX\r\n"},
      // Unknown operations.
      {"unknown op", "FOO\r\n"},
      {"leading line end", "\r\nPING\r\n"},
      {"leading blank", " PING\r\n"},
      {"P alone", "P\r\n"},
      {"PI alone", "PI\r\n"},
      {"CX", "CX\r\n"},
      {"route sub", "RS+ foo\r\nPING\r\n"},
      {"MSG from client", kQuiet + "MSG foo 1 0\r\n"},
      {"ping after ok commands then junk", "PING\r\nJUNK\r\nPING\r\n"},
      // PUB.
      {"pub without args", "PUB\r\n"},
      {"pub without size", "PUB foo\r\n"},
      {"pub bad size", "PUB foo bar\r\n"},
      {"pub too many args", "PUB foo 1 2 3\r\n"},
      {"pub blanks only", "PUB foo  \r\n"},
      {"pub negative size", "PUB foo -1\r\n"},
      {"pub plus size", kQuiet + "PUB foo +1\r\nx\r\nPING\r\n"},
      {"pub huge size", "PUB foo 99999999999999999999\r\n"},
      {"pub ten digit size", "PUB foo 0000000001\r\nx\r\n"},
      {"pub leading zeros", kQuiet + "PUB foo 00001\r\nx\r\nPING\r\n"},
      {"pub payload too big", "PUB foo 1048577\r\n"},
      {"pub payload too long", "PUB foo 3\r\nabcd\r\n"},
      {"pub payload without crlf", "PUB foo 0\r\nX\r\n"},
      {"pub extra line end", kQuiet + "PUB foo 1\r\nx\r\n\r\nPING\r\n"},
      {"pub cr payload", kQuiet + "SUB a.b 1\r\nPUB a.b 1\r\n\r\r\n\r\nPING\r\n"},
      {"pub tabs and blanks", "PUB\tfoo\t \t1\r\nx\r\nPING\r\n"},
      {"pub trailing blank", "PUB foo 1 \r\nx\r\nPING\r\n"},
      {"pub waits for payload", kQuiet + "PUB a 5 6\r\n"},
      {"pub at control line limit", "PUB " + Repeat('a', 254) + " 1\r\nx\r\nPING\r\n"},
      {"pub over control line limit", "PUB " + Repeat('a', 255) + " 1\r\nx\r\nPING\r\n"},
      {"pedantic invalid subject",
       "CONNECT {\"pedantic\":true,\"verbose\":true}\r\nPUB foo..x 0\r\n\r\nPING\r\n"},
      {"pedantic empty tokens",
       "SUB > 1\r\nPUB foo..bar 0\r\n\r\nPUB .foo 0\r\n\r\nPUB foo. 0\r\n\r\nPING\r\n"},
      {"pedantic quiet", "CONNECT {\"verbose\":false}\r\nPUB foo.* 0\r\n\r\nPUB foo 0\r\n\r\nPING\r\n"},
      {"pedantic ignores reply",
       "CONNECT {\"verbose\":false,\"pedantic\":true}\r\nPUB foo bar.* 0\r\n\r\nPING\r\n"},
      {"reserved reply", "PUB foo _R_.x 0\r\n\r\nPING\r\n"},
      {"reserved reply prefixes",
       kQuiet + "PUB foo $JS.ACK.x 0\r\n\r\nPUB foo $GNR.x 0\r\n\r\nPUB foo _R_ 0\r\n\r\nPING\r\n"},
      {"wildcards literal when not pedantic",
       kQuiet + "SUB foo.* 1\r\nPUB foo.* 0\r\n\r\nPUB foo.> 0\r\n\r\nSUB * 2\r\nPUB * 0\r\n\r\nPING\r\n"},
      // SUB and UNSUB.
      {"sub without args", "SUB\r\n"},
      {"sub one arg", "SUB foo\r\n"},
      {"sub too many args", "SUB foo q 1 x\r\n"},
      {"sub blanks only", "SUB  \r\n"},
      {"sub queue and blanks", "SUB foo  q  5 \r\nPING\r\n"},
      {"sub invalid subject", "SUB foo..bar 1\r\nPING\r\n"},
      {"sub > in the middle", "SUB foo.>.bar 1\r\nPING\r\n"},
      {"sub duplicate sid", "SUB foo 1\r\nSUB foo 1\r\nPUB foo 0\r\n\r\nPING\r\n"},
      {"sub wildcard characters inside tokens", "SUB foo* 1\r\nSUB f>o 2\r\nPUB foo* 0\r\n\r\nPING\r\n"},
      {"sub at control line limit", "SUB " + Repeat('a', 254) + " 1\r\nPING\r\n"},
      {"sub over control line limit", "SUB " + Repeat('a', 255) + " 1\r\nPING\r\n"},
      {"wildcard delivery",
       "SUB foo.> 1\r\nSUB foo.*.c 2\r\nSUB *.b.c q 3\r\nPUB foo.b.c rep 2\r\nhi\r\nPING\r\n"},
      {"> needs a token", kQuiet + "SUB foo.> 1\r\nPUB foo 0\r\n\r\nPUB foo.a.b 0\r\n\r\nPING\r\n"},
      {"unsub without args", "UNSUB\r\n"},
      {"unsub blanks only", "UNSUB  \r\nPING\r\n"},
      {"unsub too many args", "UNSUB 1 2 3\r\n"},
      {"unsub bad max", "UNSUB 1 x\r\nPING\r\n"},
      {"unsub unknown sid verbose",
       "CONNECT {\"verbose\":true}\r\nSUB foo 1\r\nUNSUB 1\r\nPUB foo 0\r\n\r\nUNSUB 9\r\n"},
      {"unsub with limit",
       "SUB foo 1\r\nUNSUB 1 2\r\nPUB foo 0\r\n\r\nPUB foo 0\r\n\r\nPUB foo 0\r\n\r\nPING\r\n"},
      {"unsub limit one and zero",
       kQuiet +
           "SUB foo 1\r\nSUB foo 2\r\nUNSUB 1 1\r\nUNSUB 2 0\r\nPUB foo 0\r\n\r\nPUB foo 0\r\n\r\nPING\r\n"},
      {"unsub limit leading zero",
       kQuiet + "SUB foo 1\r\nUNSUB 1 01\r\nPUB foo 0\r\n\r\nPUB foo 0\r\n\r\nPING\r\n"},
      {"unsub negative limit", kQuiet + "SUB foo 1\r\nUNSUB 1 -1\r\nPUB foo 0\r\n\r\nPING\r\n"},
      {"unsub over control line limit", "UNSUB " + Repeat('1', 257) + "\r\nPING\r\n"},
      {"echo off", "CONNECT {\"echo\":false}\r\nSUB foo 1\r\nPUB foo 0\r\n\r\nPING\r\n"},
      {"queue group of one", kQuiet + "SUB foo q 1\r\nSUB foo q 2\r\nUNSUB 1\r\nPUB foo 1\r\na\r\nPING\r\n"},
      {"sid is any text", kQuiet + "SUB \"foo\" 1\r\nPUB \"foo\" 1\r\nx\r\nPING\r\n"},
      // Headers.
      {"hpub without headers", "HPUB foo 0 0\r\n\r\nPING\r\n"},
      {"hpub after headers switched off",
       "SUB foo 1\r\nCONNECT {\"headers\":true}\r\nHPUB foo 12 14\r\nNATS/1.0\r\n\r\nhi\r\n"
       "CONNECT {\"headers\":false}\r\nHPUB foo 12 14\r\nNATS/1.0\r\n\r\nhi\r\n"},
      {"hpub header larger than total", "CONNECT {\"headers\":true}\r\nHPUB foo 5 3\r\n"},
      {"hpub bad header size", "CONNECT {\"headers\":true}\r\nHPUB foo x 2\r\n"},
      {"hpub bad total size", "CONNECT {\"headers\":true}\r\nHPUB foo 2 x\r\n"},
      {"hpub too many args", kHeaders + "HPUB foo 1 2 3 4\r\n"},
      {"hpub too big", kHeaders + "HPUB foo 2 1048577\r\n"},
      {"hpub with empty header block", kHeaders + "SUB foo 1\r\nHPUB foo 0 2\r\nab\r\nPING\r\n"},
      {"headers stripped for a client without them",
       "SUB foo 1\r\nSUB bar 2\r\nCONNECT {\"headers\":true,\"verbose\":false}\r\nHPUB foo 5 "
       "7\r\nhdr\r\nab\r\nPING\r\n"},
      {"queue names are not checked", "SUB foo q.* 1\r\nSUB foo q..x 2\r\nPING\r\n"},
      {"hpub delivered as hmsg",
       kHeaders + "SUB foo 1\r\nHPUB foo r 12 14\r\nNATS/1.0\r\n\r\nhi\r\nPING\r\n"},
      {"no responders status",
       "CONNECT {\"headers\":true,\"no_responders\":true,\"verbose\":false}\r\nPUB nobody r 0\r\n\r\n"
       "SUB r.> 1\r\nPUB nobody r.x 0\r\n\r\nSUB nobody 2\r\nUNSUB 2\r\nPUB nobody r.y 0\r\n\r\nPING\r\n"},
      {"no responders off by default", kHeaders + "SUB r 1\r\nPUB nobody r 0\r\n\r\nPING\r\n"},
  };
}

Transcript RunOne(int port, const std::string& in) {
  RawClient client;
  // A connection of its own for each case, so options and subscriptions end with it and an error
  // that closes it does not touch other cases.
  if (!client.Connect(port)) return Transcript{"", "<no connection>", true};
  client.Send(in);
  // A case ending in PING is complete at its PONG; others wait for a quiet spell or the close.
  // A loaded machine may take longer than the quiet spell to answer at all, so the spell starts once
  // the first reply has come (a case whose answer is silence waits out the first bound).
  if (in.ends_with("PING\r\n"))
    client.WaitFor("PONG\r\n", std::chrono::milliseconds(2000));
  else
    client.WaitForReply(std::chrono::milliseconds(1000));
  // After a PONG, 20 ms suffice to catch anything sent beyond it. Without that marker the end
  // shows only as silence, so the spell is 150 ms.
  return client.ReadAll(std::chrono::milliseconds(in.ends_with("PING\r\n") ? 20 : 150));
}

// Cases that subscribe could see each other's messages, so they run one after the other; the rest
// run all at once, before them.
std::vector<Transcript> RunAll(int port, const std::vector<Case>& cases) {
  // Sized up front: result i belongs to case i, whichever finishes first.
  std::vector<Transcript> out(cases.size());
  std::vector<std::pair<std::size_t, std::future<Transcript>>> parallel;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // "UNSUB " contains this text too, so those cases are also kept for the serial pass.
    if (cases[i].in.find("SUB ") != std::string::npos) continue;
    // launch::async forces a thread for each case; a deferred run would start only in get(), one
    // after the other. `in` refers into `cases`, which outlives the futures because all are
    // collected below.
    parallel.emplace_back(
        i, std::async(std::launch::async, [port, &in = cases[i].in] { return RunOne(port, in); }));
  }
  // Also the barrier between the passes: every parallel case has ended before the first subscriber
  // appears. Otherwise a "PUB foo 1" from one case could be delivered to the "SUB foo 1" of
  // another.
  for (auto& [i, f] : parallel) out[i] = f.get();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].in.find("SUB ") != std::string::npos) out[i] = RunOne(port, cases[i].in);
  }
  return out;
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement containing `from` is not
  // replaced again: "a" to "aa" turns "a" into "aa" and stops. `from` must not be empty, since an
  // empty text is found at every position and the loop would not end.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

TEST(BrokerDifferential, RepliesMatchTheReferenceServer) {
  ReferenceServer reference;
  ASSERT_TRUE(reference.ok()) << "nats-server did not start";
  // Port 0 lets the system choose a free port, so the broker can run beside the reference server.
  auto ours = Server::Start({.port = 0});
  ASSERT_TRUE(ours) << ours.error().text;
  ASSERT_TRUE((*ours)->WaitReady(std::chrono::seconds(10)));

  auto cases = Cases();
  // Both servers get the same table through the same two passes, one server after the other, so
  // they do not compete for the machine.
  auto want = RunAll(reference.port(), cases);
  auto got = RunAll((*ours)->port(), cases);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // EXPECT, not ASSERT, so one run lists each case that differs, under its name.
    EXPECT_EQ(got[i], want[i]);
  }
}

// The client past the connection cap: greeted, told why and closed, while the others carry on.
TEST(BrokerDifferential, ConnectionPastTheCapIsRefusedLikeTheReferenceServer) {
  ReferenceServer reference("max_connections: 2\n");
  ASSERT_TRUE(reference.ok()) << "nats-server did not start";
  auto ours = Server::Start({.port = 0, .max_connections = 2});
  ASSERT_TRUE(ours) << ours.error().text;
  ASSERT_TRUE((*ours)->WaitReady(std::chrono::seconds(10)));
  // Plays the scene on one server: the first two clients fill both places and the third is one too
  // many. The result holds the third client's transcript, then the second's.
  auto run = [](int port) {
    std::vector<Transcript> out;
    // The reference server's readiness probe may still hold a place for a moment.
    std::unique_ptr<RawClient> first;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
      // Assigning destroys the previous client before the new one connects, so refused attempts do
      // not pile up and use the places themselves.
      first = std::make_unique<RawClient>();
      first->Connect(port);
      first->Send(kQuiet + "PING\r\n");
    } while (!first->WaitFor("PONG\r\n") && std::chrono::steady_clock::now() < deadline);
    RawClient second, third;
    // The order of these two calls decides who is refused. The second client sends nothing yet;
    // being connected is enough to hold its place.
    second.Connect(port);
    third.Connect(port);
    // An admitted client would answer this with PONG, so the transcript shows clearly whether the
    // third got in.
    third.Send(kQuiet + "PING\r\n");
    out.push_back(third.ReadAll(std::chrono::milliseconds(400)));
    // Sent only after the third client's transcript is complete, to show that the refusal left the
    // second connection working.
    second.Send(kQuiet + "PING\r\n");
    out.push_back(second.ReadAll());
    return out;
  };
  // Under load the reference server can count a connection a moment late and let one more in: its
  // transcript is taken again until it shows the refusal.
  auto want = run(reference.port());
  // want[0] is the third client's transcript. The clients of a run are gone when it returns, so
  // each of the at most three repeats starts with its places given up.
  for (int i = 0; i < 3 && want[0].reply != "-ERR 'maximum connections exceeded'\r\n"; ++i)
    want = run(reference.port());
  // Pins the text itself. Equality alone would also hold if both servers had let the third client
  // in.
  EXPECT_EQ(want[0].reply, "-ERR 'maximum connections exceeded'\r\n");
  EXPECT_EQ(run((*ours)->port()), want);
}

// The same commands, cut into two writes at every offset, give the same replies as in one piece.
TEST(BrokerDifferential, SplitWritesReplyLikeOneWrite) {
  auto ours = Server::Start({.port = 0});
  ASSERT_TRUE(ours) << ours.error().text;
  // Each run has subjects of its own, so the runs can share the broker.
  auto input = [](std::string_view prefix) {
    // "P." stands for the subject prefix and is replaced together with its dot. The HPUB sizes are
    // 12 for "NATS/1.0" with its two line ends (8 + 2 + 2) and 14 with "hi" added, and the prefix
    // does not affect them.
    return ReplaceAll(
        "CONNECT {\"verbose\":true,\"headers\":true}\r\nSUB P.* q 1\r\nSUB P.> 2\r\n"
        "HPUB P.b r 12 14\r\nNATS/1.0\r\n\r\nhi\r\nPUB P.c 3\r\nxyz\r\nUNSUB 1 1\r\nPING\r\n",
        "P.", prefix);
  };
  RawClient whole;
  ASSERT_TRUE(whole.Connect((*ours)->port()));
  whole.Send(input("whole."));
  ASSERT_TRUE(whole.WaitFor("PONG\r\n"));
  auto want = whole.ReadAll(std::chrono::milliseconds(20));
  // Makes sure the model transcript contains a real delivery with headers; otherwise the
  // comparisons below could agree on too little.
  ASSERT_NE(want.reply.find("HMSG whole.b 1 r 12 14"), std::string::npos) << want;
  const std::size_t size = input("whole.").size();
  std::vector<std::future<Transcript>> runs;
  // From 1 to size - 1, so neither piece is empty. The cuts also fall inside command names, sizes
  // and payloads, and between a carriage return and its line feed.
  for (std::size_t cut = 1; cut < size; ++cut) {
    // All cuts run at once, each on its own connection. `cut` is captured by value because the
    // loop goes on changing it, while the broker and `input` outlive the futures.
    runs.push_back(std::async(std::launch::async, [&, cut] {
      // Same length as "whole.", so the cut falls at the same place of the command.
      char prefix[8];
      // Cut 7 gives "c0007.", six characters like "whole.", and seven with the closing null, which
      // fits the buffer. Four digits keep the length the same for cuts up to 9999.
      std::snprintf(prefix, sizeof prefix, "c%04zu.", cut);
      std::string in = input(prefix);
      std::size_t at = cut;
      RawClient c;
      if (!c.Connect((*ours)->port())) return Transcript{};
      c.Send(in.substr(0, at));
      // Gives the broker time to read the first piece by itself; sent back to back, the two could
      // arrive as one and the cut would test nothing.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      c.Send(in.substr(at));
      c.WaitFor("PONG\r\n");
      auto t = c.ReadAll(std::chrono::milliseconds(20));
      // Puts the common prefix back into the delivered subjects, so the transcript can equal the
      // one of the whole run.
      t.reply = ReplaceAll(t.reply, prefix, "whole.");
      return t;
    }));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // Cuts start at 1 and the vector at 0, hence the + 1: runs[0] is the cut after the first byte.
    SCOPED_TRACE("cut at " + std::to_string(i + 1));
    EXPECT_EQ(runs[i].get(), want);
  }
}

}  // namespace
}  // namespace kv::messaging::broker

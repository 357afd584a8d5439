// The wire parser on its own: what it reports for good input however it is cut, and where it stops on
// bad input.
#include "messaging/broker/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::messaging::broker {
namespace {

// Writes every event as a line, so runs can be compared as text.
class Recorder : public ProtocolHandler {
 public:
  std::vector<std::string> events;
  bool OnConnect(std::string_view json) override { return Add("CONNECT " + std::string(json)); }
  bool OnInfo(std::string_view json) override { return Add("INFO " + std::string(json)); }
  bool OnPing() override { return Add("PING"); }
  bool OnPong() override { return Add("PONG"); }
  bool OnPublish(std::string_view subject, std::string_view reply, std::size_t header_size,
                 std::string_view data) override {
    return Add("PUB " + std::string(subject) + " [" + std::string(reply) + "] " +
               std::to_string(header_size) + " <" + std::string(data) + ">");
  }
  bool OnSubscribe(std::string_view subject, std::string_view queue, std::string_view sid) override {
    return Add("SUB " + std::string(subject) + " [" + std::string(queue) + "] " + std::string(sid));
  }
  bool OnUnsubscribe(std::string_view sid, std::int64_t max) override {
    return Add("UNSUB " + std::string(sid) + " " + std::to_string(max));
  }
  bool OnClientError(std::string_view text) override { return Add("ERR " + std::string(text)); }

 private:
  bool Add(std::string e) {
    events.push_back(std::move(e));
    return true;
  }
};

const std::string kGood =
    "CONNECT {\"verbose\":false,\"headers\":true}\r\nPING\r\npong\r\n+OK\r\nSUB foo.* 1\r\nsub bar q 22\r\n"
    "PUB foo.x 5\r\nhello\r\nPUB foo.y reply.1 0\r\n\r\nHPUB h r 12 14\r\nNATS/1.0\r\n\r\nhi\r\n"
    "UNSUB 1 10\r\nunsub 22\r\nINFO {}\r\nPUB\tfoo\t\t3\nabc\r\n";

std::vector<std::string> Parse(const std::vector<std::string_view>& pieces) {
  Recorder r;
  Parser p(r, ParserLimits{});
  p.set_headers(true);
  for (auto piece : pieces) {
    auto err = p.Feed(piece.data(), piece.size());
    EXPECT_FALSE(err) << err->detail;
  }
  return r.events;
}

TEST(Parser, ReportsEveryCommandOfAGoodStream) {
  EXPECT_EQ(Parse({kGood}), (std::vector<std::string>{
                                "CONNECT {\"verbose\":false,\"headers\":true}",
                                "PING",
                                "PONG",
                                "SUB foo.* [] 1",
                                "SUB bar [q] 22",
                                "PUB foo.x [] 0 <hello>",
                                "PUB foo.y [reply.1] 0 <>",
                                "PUB h [r] 12 <NATS/1.0\r\n\r\nhi>",
                                "UNSUB 1 10",
                                "UNSUB 22 -1",
                                "INFO {}",
                                "PUB foo [] 0 <abc>",
                            }));
}

TEST(Parser, EverySplitPointGivesTheSameEvents) {
  auto want = Parse({kGood});
  for (std::size_t cut = 1; cut < kGood.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    std::string_view all = kGood;
    ASSERT_EQ(Parse({all.substr(0, cut), all.substr(cut)}), want);
  }
  // And one byte at a time.
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < kGood.size(); ++i) bytes.push_back(std::string_view(kGood).substr(i, 1));
  EXPECT_EQ(Parse(bytes), want);
}

TEST(Parser, PayloadViewOutlivesTheReadOnlyWhenCopied) {
  // The payload ends in the first read, its line end comes in the second: the payload seen must still
  // be the first read's bytes even though that buffer is overwritten in between.
  Recorder r;
  Parser p(r, ParserLimits{});
  std::string first = "PUB a 3\r\nxyz";
  ASSERT_FALSE(p.Feed(first.data(), first.size()));
  first.assign(first.size(), '#');
  ASSERT_FALSE(p.Feed("\r\n", 2));
  EXPECT_EQ(r.events, (std::vector<std::string>{"PUB a [] 0 <xyz>"}));
}

TEST(Parser, BadInputStopsWithTheReplyStateAndOffset) {
  struct Case {
    std::string in;
    std::string reply;
    std::string detail;  // a part of it
    bool headers = false;
  } cases[] = {
      {"FOO\r\n", "-ERR 'Unknown Protocol Operation'", "state=OP_START offset=0"},
      {"PING\r\nPX", "-ERR 'Unknown Protocol Operation'", "state=OP_P offset=7"},
      {"PUB\r\n", "-ERR 'Unknown Protocol Operation'", "state=OP_PUB offset=3"},
      {"PUB a 1\r\nxy", "-ERR 'Unknown Protocol Operation'", "state=MSG_END_R offset=10"},
      {"PUB a 1\r\nx\rx", "-ERR 'Unknown Protocol Operation'", "state=MSG_END_N offset=11"},
      {"PUB a\r\n", "", "PUB arguments: state=PUB_ARG offset=6"},
      {"PUB a b\r\n", "", "PUB size"},
      {"PUB a 1048577\r\n", "-ERR 'Maximum Payload Violation'", "payload too big"},
      {"HPUB a 0 0\r\n", "", "HPUB without headers"},
      {"HPUB a 3 2\r\n", "", "HPUB sizes", true},
      {"SUB a\r\n", "", "SUB arguments"},
      {"UNSUB\t\r\n", "", "UNSUB arguments"},
      {"-ERR 'boom'\r\n", "", "client sent -ERR"},
      {"SUB " + std::string(257, 'a'), "-ERR 'maximum control line exceeded'", "state=SUB_ARG offset=260"},
      {"CONNECT " + std::string(300, ' ') + std::string(257, 'x'), "-ERR 'maximum control line exceeded'",
       "state=CONNECT_ARG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 40));
    Recorder r;
    Parser p(r, ParserLimits{});
    p.set_headers(c.headers);
    auto err = p.Feed(c.in.data(), c.in.size());
    ASSERT_TRUE(err);
    EXPECT_EQ(err->reply, c.reply);
    EXPECT_NE(err->detail.find(c.detail), std::string::npos) << err->detail;
    // The parser stays failed.
    auto again = p.Feed("PING\r\n", 6);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->detail, err->detail);
  }
}

TEST(Parser, ControlLineLimitCountsArgumentsOnly) {
  for (std::size_t n : {255u, 256u}) {
    Recorder r;
    Parser p(r, ParserLimits{});
    std::string line = "UNSUB " + std::string(n, '7') + "\r\n";
    auto err = p.Feed(line.data(), line.size());
    EXPECT_EQ(static_cast<bool>(err), n > 256) << n;
  }
  Recorder r;
  Parser p(r, ParserLimits{});
  std::string line = "UNSUB " + std::string(257, '7');
  EXPECT_TRUE(p.Feed(line.data(), line.size()));
}

TEST(Parser, BlanksBeforeArgumentsAreNotCounted) {
  // A run of blanks before the arguments is skipped, not stored, so it cannot fill the line buffer.
  Recorder r;
  Parser p(r, ParserLimits{});
  std::string line = "SUB" + std::string(10000, ' ') + "a 1\r\n";
  EXPECT_FALSE(p.Feed(line.data(), line.size()));
  EXPECT_EQ(r.events, (std::vector<std::string>{"SUB a [] 1"}));
}

TEST(Parser, PartialPayloadsShareOneBudget) {
  // Two clients on one budget of 1 MiB; each announces 600 KiB and sends all but the end.
  constexpr std::size_t kSize = 600 << 10;
  PayloadBudget budget(1 << 20);
  const std::string head = "PUB a " + std::to_string(kSize) + "\r\n";
  const std::string body(kSize, 'x');
  Recorder ra, rb;
  Parser a(ra, ParserLimits{256, 1 << 20, &budget});
  {
    Parser b(rb, ParserLimits{256, 1 << 20, &budget});
    std::string first = head + body.substr(0, 100);
    EXPECT_FALSE(a.Feed(first.data(), first.size()));
    EXPECT_FALSE(b.Feed(first.data(), first.size()));
    // A buffer grows with what has come, not with what was announced.
    EXPECT_LT(budget.held(), std::size_t{2} << 10);
    EXPECT_FALSE(a.Feed(body.data() + 100, kSize - 110));
    EXPECT_GE(budget.held(), kSize - 10);
    auto err = b.Feed(body.data() + 100, kSize - 110);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->reply, "-ERR 'Maximum Payload Violation'");
    EXPECT_NE(err->detail.find("payloads held over the limit: state=MSG_PAYLOAD"), std::string::npos)
        << err->detail;
    // The client that was cut holds nothing any more.
    EXPECT_LE(budget.held(), kSize);
  }
  // The one that fitted completes its message and gives its buffer back.
  std::string rest = body.substr(kSize - 10) + "\r\n";
  EXPECT_FALSE(a.Feed(rest.data(), rest.size()));
  ASSERT_EQ(ra.events.size(), 1u);
  EXPECT_EQ(ra.events[0].size(), std::string("PUB a [] 0 <>").size() + kSize);
  EXPECT_EQ(budget.held(), 0u);
  // A client that goes away mid-payload gives back what it held.
  {
    Parser c(rb, ParserLimits{256, 1 << 20, &budget});
    std::string part = head + body.substr(0, 300 << 10);
    EXPECT_FALSE(c.Feed(part.data(), part.size()));
    EXPECT_GT(budget.held(), 0u);
  }
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace kv::messaging::broker

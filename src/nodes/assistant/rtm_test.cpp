// chat-in's real-time listener against the fake Slack: rtm.start, the WebSocket, which messages become flow
// messages, chat-out's replies on the connection, the reply time-out, a dropped connection, flow stop, and
// one whole flow chat-in -> test-echo -> chat-out run by the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "nodes/assistant/chat_in.h"
#include "nodes/assistant/chat_out.h"
#include "nodes/assistant/init.h"
#include "nodes/assistant/slack_peer_test.h"
#include "runtime/compress.h"
#include "runtime/testing/run_node.h"
#include "runtime/testing/test_nodes.h"

namespace kv::nodes::assistant {
namespace {

using nlohmann::json;
using runtime::testing::LogCapture;
using runtime::testing::Ref;
using runtime::testing::Tap;

// Drives a ChatInNode against a fake Slack: a test sends events through the fake, reads the
// resulting flow messages from a Tap, answers them by running ChatOutNode and asks the fake what
// came back on the connection. SlackRtmTest holds the shared steps; Connected has to follow MakeIn
// before the first Send, because events reach open connections only. The listener runs beside the
// test, so results are awaited by count or by log line, with a limit, and not read at once.
json Event(const std::string& channel, const std::string& user, const std::string& text) {
  return {
      {"type", "message"}, {"channel", channel}, {"user", user}, {"text", text}, {"ts", "1355517523.000005"}};
}

// Owns the nodes a test makes through MakeIn and closes them at the end, so that no listener
// outlives its test.
class SlackRtmTest : public testing::SlackPeerTest {
 protected:
  void TearDown() override {
    // A node that the test closed itself gets OnClose a second time here, so OnClose has to bear
    // being repeated.
    for (auto& n : nodes_) (void)n->OnClose({});
    EXPECT_EQ(Rtm("?idle")["open"], 0) << "every connection is closed at the end";
    // The time-out and the API address are process-wide settings; without this a later test would
    // inherit the 300 ms limit or the failing path that single tests set.
    SetReplyTimeout(std::chrono::minutes(10));
    SetSlackApiUrl(fake_->Base() + "/api");
    SlackPeerTest::TearDown();
  }

  // The item chooses the credentials: "bot" has a working token, while other items serve the
  // failure cases. The Out fields name the message keys "text", "user" and "channel", which the
  // tests read back.
  static json InConfig(const std::string& guid, const std::string& item = "bot") {
    return {{"guid", guid},
            {"name", "Ask " + guid},
            {"OutText", Ref("text", "Message")},
            {"OutUserId", Ref("user", "Message")},
            {"OutChannelId", Ref("channel", "Message")},
            {"OptApplication", "slack"},
            {"OptCredentials", {{"vaultId", "v1"}, {"itemId", item}}}};
  }

  // A chat-in node set up as its factory does it: subscribed, then listening.
  std::shared_ptr<ChatInNode> MakeIn(const std::string& guid, const std::string& item = "bot") {
    ChatInNodeConfig c;
    EXPECT_TRUE(kv::json::Decode(InConfig(guid, item), c));
    auto node = std::make_shared<ChatInNode>(c);
    runtime::CreateNode(c.Common.Scope, c.Common.Guid, c.Common.Name, node);
    node->StartListening();
    // The fixture's copy keeps the node alive until TearDown, also when a test ignores the
    // returned pointer.
    nodes_.push_back(node);
    return node;
  }

  // The fake's real-time record; query "?replies=N" and the like wait for a count first.
  static json Rtm(const std::string& query = "") {
    lib::http::HttpClient http;
    json st;
    EXPECT_TRUE(http.Get(fake_->Base() + "/_rtm" + query, &st));
    return st;
  }
  // Returns the number of connections reached, not of events: a list of twelve events sent to one
  // listener gives 1, and 0 means that no connection is open. An answer without a count gives -1.
  static int Send(const json& events) {
    lib::http::HttpClient http;
    json ans;
    EXPECT_TRUE(http.Post(fake_->Base() + "/_rtm/send", events, &ans));
    return ans.value("sent", -1);
  }
  // Waits until the listener's connection is open.
  static void Connected(int n = 1) {
    json st = Rtm("?opened=" + std::to_string(n));
    // A failed ASSERT in a helper leaves the helper only; the calling test goes on.
    ASSERT_EQ(st["opened"], n);
  }

  // Returns everything the Tap has seen, not just what is new: after a first call with 1, a call
  // with 2 has the new message at index 1.
  static std::vector<json> Received(Tap& tap, std::size_t n) {
    EXPECT_TRUE(tap.WaitFor(n, std::chrono::seconds(10)));
    std::vector<json> out;
    for (const auto& d : tap.Data()) {
      // Tapped data is still compressed. An entry that cannot be unpacked becomes a null, which
      // keeps the count right and lets the test's field checks fail.
      auto plain = runtime::Decompress(d);
      out.push_back(plain ? json::parse(*plain) : json());
    }
    return out;
  }

  // Runs chat-out once on a copy of msg with the text added as "answer". The "id" in msg leads to
  // the conversation, so the flow message has to be handed over whole.
  static runtime::Outcome<runtime::Output> Answer(const json& msg, const std::string& text) {
    json m = msg;
    m["answer"] = text;
    return runtime::testing::RunNode<ChatOutNode, ChatOutNodeConfig>({{"InText", Ref("answer", "Message")}},
                                                                     m.dump());
  }

  // Waits (bounded) for an error line beginning with prefix.
  static std::optional<runtime::LogLine> ErrorLine(LogCapture& logs, const std::string& prefix) {
    // 500 rounds of 20 ms give the line about ten seconds to appear.
    for (int i = 0; i < 500; ++i) {
      for (const auto& l : logs.Lines())
        if (l.level == runtime::LogLevel::Error && l.msg.starts_with(prefix)) return l;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  std::vector<std::shared_ptr<ChatInNode>> nodes_;
};

TEST_F(SlackRtmTest, ADirectMessageAndAChannelMentionEachGetOneReply) {
  // The name is the node's guid plus ".OnMessage"; the Tap is in place before the node exists, so
  // no message can be missed.
  Tap in("rtm1.OnMessage");
  MakeIn("rtm1");
  Connected();

  ASSERT_EQ(Send(Event("D024BE91L", "U2147483697", "Hello <https://x.test/a|the page>")), 1);
  auto msgs = Received(in, 1);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["id"].get<std::string>().size(), 26u);
  EXPECT_EQ(msgs[0]["text"], "Hello the page");
  EXPECT_EQ(msgs[0]["user"], "U2147483697");
  EXPECT_EQ(msgs[0]["channel"], "D024BE91L");
  auto out = Answer(msgs[0], "100% <ok> & done");
  ASSERT_TRUE(out) << out.error().Message;
  json st = Rtm("?replies=1");
  ASSERT_EQ(st["replies"].size(), 1u);
  EXPECT_EQ(st["replies"][0]["type"], "message");
  EXPECT_EQ(st["replies"][0]["channel"], "D024BE91L");
  EXPECT_EQ(st["replies"][0]["text"], "100% <ok> & done") << "no mention in a direct message";
  // The conversation has had its reply, so whether its entry is still in the table or already
  // removed, chat-out reports the same error.
  auto again = Answer(msgs[0], "twice");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message, "Conversation not found");

  // The leading mention makes a channel message count as meant for the bot, and it is gone from
  // the text the flow sees.
  ASSERT_EQ(Send(Event("C2147483705", "U1", "<@UBOT> status of build 7?")), 1);
  msgs = Received(in, 2);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1]["text"], "status of build 7?");
  EXPECT_EQ(msgs[1]["channel"], "C2147483705");
  ASSERT_TRUE(Answer(msgs[1], "green"));
  st = Rtm("?replies=2");
  ASSERT_EQ(st["replies"].size(), 2u);
  EXPECT_EQ(st["replies"][1]["channel"], "C2147483705");
  EXPECT_EQ(st["replies"][1]["text"], "<@U1>: green");
  // Replies on one connection need different ids, since Slack's acknowledgements refer to them by
  // "reply_to".
  EXPECT_NE(st["replies"][0]["id"], st["replies"][1]["id"]);
  EXPECT_EQ(in.Data().size(), 2u);

  EXPECT_EQ(st["origins"], json::array({"https://api.slack.com"}));
  json reqs = Requests();
  // One API request although two replies were sent: the replies travel over the WebSocket, and
  // only rtm.start is an HTTP call.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "rtm.start");
  EXPECT_EQ(reqs[0]["auth"], std::string("Bearer ") + testing::kToken) << "the token goes in the header";
  EXPECT_EQ(reqs[0]["query"], json::object()) << "never in the URL";
}

TEST_F(SlackRtmTest, OnlyMessagesForTheBotReachTheFlow) {
  Tap in("rtm2.OnMessage");
  MakeIn("rtm2");
  Connected();
  json edit = {{"type", "message"},
               {"subtype", "message_changed"},
               {"channel", "D1"},
               {"hidden", true},
               {"ts", "1358878755.000001"},
               {"message", {{"type", "message"}, {"user", "U1"}, {"text", "Hello, world!"}, {"ts", "1.0"}}}};
  json bot = {{"type", "message"},       {"subtype", "bot_message"}, {"channel", "D1"}, {"bot_id", "B1"},
              {"username", "other bot"}, {"text", "beep"},           {"ts", "1.1"}};
  // The only command stands last, so its arrival shows that the listener has got past the events
  // before it.
  json events = json::array({
      {{"type", "hello"}},
      {{"type", "user_typing"}, {"channel", "D1"}, {"user", "U1"}},
      {{"type", "presence_change"}, {"user", "U1"}, {"presence", "away"}},
      edit,
      bot,
      Event("D1", "UBOT", "my own words"),
      Event("C1", "U1", "talking to people, not the bot"),
      Event("C1", "U1", "hey <@UBOT> later in the text"),
      Event("D1", "U1", "two\nlines"),
      Event("D1", "U1", "help"),
      Event("C1", "U2", "<@UBOT> can you help"),
      Event("D1", "U1", "the one that counts"),
  });
  ASSERT_EQ(Send(events), 1);
  auto msgs = Received(in, 1);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["text"], "the one that counts");
  ASSERT_TRUE(Answer(msgs[0], "counted"));
  // Three replies for one flow message: the two help requests are answered by the listener itself
  // and never reach the Tap.
  json st = Rtm("?replies=3");
  ASSERT_EQ(st["replies"].size(), 3u);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : st["replies"]) got.emplace_back(r["channel"], r["text"]);
  // The order of the replies is not part of the check. Sorted by channel and then text, "C1" comes
  // first, and the help text precedes "counted" because "T" sorts before "c".
  std::sort(got.begin(), got.end());
  const std::string help = "Thanks for asking! I can support you with those features:\n\n`(.*)`";
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"C1", "<@U2>: " + help}, {"D1", help}, {"D1", "counted"}}));
  EXPECT_EQ(in.Data().size(), 1u);
}

TEST_F(SlackRtmTest, TwoConversationsAtOnceAreAnsweredInTheirOwnChannels) {
  Tap in("rtm3.OnMessage");
  MakeIn("rtm3");
  Connected();
  // Both events go out in one call, so the second conversation starts without waiting for an
  // answer to the first.
  ASSERT_EQ(Send(json::array({Event("D7", "U7", "first question"), Event("C8", "U8", "<@UBOT> second one")})),
            1);
  auto msgs = Received(in, 2);
  ASSERT_EQ(msgs.size(), 2u);
  // The two messages may arrive in either order; sorted by channel, C8 is at index 0 and D7 at
  // index 1.
  std::sort(msgs.begin(), msgs.end(),
            [](const json& a, const json& b) { return a["channel"] < b["channel"]; });
  ASSERT_EQ(msgs[0]["channel"], "C8");
  ASSERT_EQ(msgs[1]["channel"], "D7");
  ASSERT_TRUE(Answer(msgs[1], "for seven"));  // the later question may be answered first
  ASSERT_TRUE(Answer(msgs[0], "for eight"));
  json st = Rtm("?replies=2");
  ASSERT_EQ(st["replies"].size(), 2u);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : st["replies"]) got.emplace_back(r["channel"], r["text"]);
  std::sort(got.begin(), got.end());
  // Each answer must land in the channel its own message came from, with the mention only in C8,
  // which is not a direct channel.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"C8", "<@U8>: for eight"},
                                                                   {"D7", "for seven"}}));
}

TEST_F(SlackRtmTest, AConversationWithoutReplyTimesOut) {
  // Far below the ten minutes that TearDown restores, so the test can see the limit pass.
  SetReplyTimeout(std::chrono::milliseconds(300));
  LogCapture logs;
  Tap in("rtm4.OnMessage");
  MakeIn("rtm4");
  Connected();
  ASSERT_EQ(Send(Event("D4", "U4", "anyone?")), 1);
  auto msgs = Received(in, 1);
  ASSERT_EQ(msgs.size(), 1u);
  std::string id = msgs[0]["id"];
  // The line names the conversation's id, so the id is read from the message first. Waiting for
  // the line also makes sure the limit has passed before the late answer is tried.
  auto line = ErrorLine(logs, "chat-in \"Ask rtm4\": Slack conversation " + id + " got no reply in time");
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->file_copy);
  auto late = Answer(msgs[0], "too late");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Code, "Core.Assistant.ChatOut.ErrConversation");
  EXPECT_EQ(Rtm()["replies"].size(), 0u);
}

TEST_F(SlackRtmTest, ADroppedConnectionEndsTheListenerWithAnErrorLine) {
  LogCapture logs;
  Tap in("rtm5.OnMessage");
  MakeIn("rtm5");
  Connected();
  lib::http::HttpClient http;
  json ans;
  // The fake cuts the connection while the node is still running, so the listener sees a loss and
  // not a stop.
  ASSERT_TRUE(http.Post(fake_->Base() + "/_rtm/drop", json::object(), &ans));
  EXPECT_EQ(ans["dropped"], 1);
  // Only the beginning is compared; the cause that follows the last colon is left open.
  auto line = ErrorLine(logs, "chat-in \"Ask rtm5\": Slack listener ended: Slack connection lost: ");
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->file_copy);
  EXPECT_EQ(Rtm("?idle")["open"], 0);
  // Nothing sent counts as success here: a listener that had connected again would make this 1.
  EXPECT_EQ(Send(Event("D5", "U5", "hello?")), 0) << "the listener does not redial";
  EXPECT_EQ(in.Data().size(), 0u);
}

TEST_F(SlackRtmTest, ClosingTheNodeClosesTheConnectionAndEndsWaitingConversations) {
  LogCapture logs;
  Tap in("rtm6.OnMessage");
  auto node = MakeIn("rtm6");
  Connected();
  ASSERT_EQ(Send(Event("D6", "U6", "still there?")), 1);
  auto msgs = Received(in, 1);
  ASSERT_EQ(msgs.size(), 1u);
  // Closed while the conversation still waits for its answer, so both the connection and the
  // pending entry have to be ended by this call.
  ASSERT_TRUE(node->OnClose({}));
  json st = Rtm("?closed=1");
  EXPECT_EQ(st["closed"], 1);
  EXPECT_EQ(st["open"], 0);
  auto out = Answer(msgs[0], "after stop");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message, "Conversation not found");
  EXPECT_EQ(st["replies"].size(), 0u);
  // A wanted stop must not look like a lost connection, so unlike in the test before, no error
  // line may appear.
  for (const auto& l : logs.Lines()) EXPECT_NE(l.level, runtime::LogLevel::Error) << l.msg;
}

// Each row fails before a WebSocket is opened, so the loop waits for the error line and never for
// a connection. The login item fails on its credentials, the others on what the server answers.
TEST_F(SlackRtmTest, ListenerFailuresAreErrorLinesWithoutTheToken) {
  struct Case {
    const char* name;
    const char* item;
    const char* api;  // under the fake's base
    const char* want;
  } cases[] = {
      {"refused token", "stale", "/api", "invalid_auth"},
      {"empty token", "blank", "/api", "not_authed"},
      {"a login item", "login", "/api", "Credentials parse error"},
      {"HTTP error", "bot", "/nothing", "slack server error: 404"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    // Set before MakeIn, because the listener calls the API as soon as it starts. The last row
    // uses the working item, so its failure comes from the path alone.
    SetSlackApiUrl(fake_->Base() + c.api);
    // A new guid for each row, since the earlier nodes stay in nodes_ until TearDown.
    std::string guid = "rtmf" + std::to_string(++n);
    MakeIn(guid, c.item);
    auto line = ErrorLine(logs, "chat-in \"Ask " + guid + "\": Slack listener ended: ");
    ASSERT_TRUE(line);
    // ErrorLine matched the beginning only; this also pins the reason and that nothing follows it.
    EXPECT_EQ(line->msg, "chat-in \"Ask " + guid + "\": Slack listener ended: " + c.want);
    EXPECT_TRUE(line->file_copy);
    // Looks through lines of every level for the prefix of Slack bot tokens, so a piece of any
    // such token is found, not just one known value.
    for (const auto& l : logs.Lines()) EXPECT_EQ(l.msg.find("xoxb-"), std::string::npos) << l.msg;
  }
  // No row got as far as a WebSocket connection.
  EXPECT_EQ(Rtm()["opened"], 0);
  for (const auto& r : Requests()) EXPECT_EQ(r["query"], json::object());
}

TEST_F(SlackRtmTest, AFlowAnswersThroughChatOut) {
  runtime::testing::RegisterTestNodes();
  // AddNode refers to types by name, so the test types and the package's own are registered first.
  Init();
  json in = InConfig("flow-in");
  // The engine creates this node, so it is not in nodes_ and TearDown does not close it;
  // runtime::Stop has to end its connection.
  runtime::AddNode("chat-in", "flow-in", {{"flow-echo"}}, in);
  runtime::AddNode("test-echo", "flow-echo", {{"flow-out"}}, {{"guid", "flow-echo"}});
  // Reads the "text" that chat-in wrote, which test-echo hands on, so the user gets the question
  // back as the answer.
  runtime::AddNode("chat-out", "flow-out", {}, {{"guid", "flow-out"}, {"InText", Ref("text", "Message")}});
  runtime::Start();
  Connected();
  ASSERT_EQ(Send(Event("C5", "U5", "<@UBOT> ping 50%")), 1);
  json st = Rtm("?replies=1");
  ASSERT_EQ(st["replies"].size(), 1u);
  EXPECT_EQ(st["replies"][0]["channel"], "C5");
  // The bot's mention is stripped on the way in and the user's is added on the way out: "<@UBOT>
  // ping 50%" returns as "<@U5>: ping 50%".
  EXPECT_EQ(st["replies"][0]["text"], "<@U5>: ping 50%");
  runtime::Stop();
  st = Rtm("?closed=1");
  EXPECT_EQ(st["closed"], 1) << "flow stop closes the connection";
}

}  // namespace
}  // namespace kv::nodes::assistant

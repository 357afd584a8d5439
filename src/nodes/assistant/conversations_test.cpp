// The pending-conversation table and chat-out: one reply per conversation, refusals, and flow stop ending
// a waiting conversation.
#include "nodes/assistant/conversations.h"

#include <gtest/gtest.h>

#include <future>

#include "nodes/assistant/chat_in.h"
#include "nodes/assistant/chat_out.h"
#include "runtime/testing/run_node.h"

namespace kv::nodes::assistant {
namespace {

using nlohmann::json;
using runtime::testing::Ref;

// Checks the hand-over between the conversation table and the chat-out node: a test puts a channel
// in the table, runs the node and looks at both its outcome and what the waiting side received.
// The table is shared by the whole process, so the tests use ids of their own and take their
// entries out again.
runtime::Outcome<runtime::Output> Reply(json config, std::string_view msg) {
  return runtime::testing::RunNode<ChatOutNode, ChatOutNodeConfig>(std::move(config), msg);
}

TEST(ChatOutTest, DeliversOneReplyToTheWaitingConversation) {
  auto ch = std::make_shared<ReplyChannel>();
  PutResponseChannel("m1", ch);
  // Wait blocks until the reply comes, so it needs a thread of its own; the lambda copies ch and
  // shares ownership of the channel.
  auto waiter = std::async(std::launch::async, [ch] { return ch->Wait(); });
  auto out = Reply({{"InText", Ref("answer", "Message")}}, R"({"id":"m1","answer":"100% sure"})");
  ASSERT_TRUE(out) << out.error().Message;
  EXPECT_TRUE(out->is_none()) << "the message passes on unchanged";
  // The bounded wait reports a lost reply; calling get first would block without a word.
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), "100% sure");

  // The entry is still in the table, so the lookup succeeds and it is Put that refuses the second
  // reply.
  auto second = Reply({{"InText", Ref("again")}}, R"({"id":"m1"})");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Code, "Core.Assistant.ChatOut.ErrConversation");
  EXPECT_EQ(second.error().Message, "Conversation not found");
  RemoveResponseChannel("m1", ch);
}

// Empty text is refused before the id is looked at; a missing, numeric or unknown id then ends in
// one common error. The undecodable message carries the general code from Codes(), not one of
// Work's own.
TEST(ChatOutTest, Refusals) {
  struct Case {
    const char* name;
    json config;
    const char* msg;
    const char* code;
    const char* message;
  } cases[] = {
      {"empty reply",
       {{"InText", Ref("")}},
       R"({"id":"m"})",
       "Core.Assistant.ChatOut.ErrText",
       "Input text is empty"},
      {"no id",
       {{"InText", Ref("x")}},
       R"({"a":1})",
       "Core.Assistant.ChatOut.ErrConversation",
       "Conversation not found"},
      {"id not a text",
       {{"InText", Ref("x")}},
       R"({"id":7})",
       "Core.Assistant.ChatOut.ErrConversation",
       "Conversation not found"},
      {"unknown id",
       {{"InText", Ref("x")}},
       R"({"id":"other"})",
       "Core.Assistant.ChatOut.ErrConversation",
       "Conversation not found"},
      {"undecodable",
       {{"InText", Ref("x")}},
       "nope",
       "Core.Assistant.ChatOut.OnMessage",
       "Message parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = Reply(c.config, c.msg);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    EXPECT_EQ(out.error().Message, c.message);
  }
  // The same unknown id as above, but ContinueOnError turns the failure into a success without
  // output.
  json lenient = {{"InText", Ref("x")}, {"ContinueOnError", true}};
  auto passed = Reply(lenient, R"({"id":"other"})");
  ASSERT_TRUE(passed);
  EXPECT_TRUE(passed->is_none());
}

TEST(ChatInTest, ClosingEndsEveryPendingConversationWithoutReply) {
  auto a = std::make_shared<ReplyChannel>();
  auto b = std::make_shared<ReplyChannel>();
  PutResponseChannel("a", a);
  PutResponseChannel("b", b);
  auto waiter = std::async(std::launch::async, [a] { return a->Wait(); });
  ChatInNodeConfig config;
  // The application is not "slack" and this node did not start the conversations, yet its OnClose
  // has to end them.
  ASSERT_TRUE(kv::json::Decode(json{{"guid", "ci"}, {"OptApplication", "teams"}}, config));
  ChatInNode node(config);
  auto out = node.OnMessage({}, "not even json");
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->is_none());
  ASSERT_TRUE(node.OnClose({}));
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), std::nullopt);
  EXPECT_EQ(FindResponseChannel("a"), nullptr);
  EXPECT_EQ(FindResponseChannel("b"), nullptr);
  EXPECT_FALSE(b->Put("late")) << "a closed conversation takes no reply";
}

// After the second Put the entry holds fresh, so a removal by the older conversation, finishing
// late, must leave it alone.
TEST(ChatInTest, AnEntryIsRemovedOnlyByItsOwnConversation) {
  auto old = std::make_shared<ReplyChannel>();
  auto fresh = std::make_shared<ReplyChannel>();
  PutResponseChannel("same", old);
  PutResponseChannel("same", fresh);
  RemoveResponseChannel("same", old);
  EXPECT_EQ(FindResponseChannel("same"), fresh);
  RemoveResponseChannel("same", fresh);
  EXPECT_EQ(FindResponseChannel("same"), nullptr);
}

}  // namespace
}  // namespace kv::nodes::assistant

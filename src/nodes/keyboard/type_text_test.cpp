// The type-text node against a real X server: what a window of the test's own receives.
#include "nodes/keyboard/type_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/input_test_window.h"
#include "runtime/runstate.h"
#include "runtime/testing/test_nodes.h"

namespace kv::nodes::keyboard {
namespace {

using platform::testing::InputWindow;

// Drives the type-text node from JSON configuration to the key events a window receives, and tests
// its speed conversion and its factory on their own. MakeTypeText decodes a configuration, falling
// back to a default one after recording a failure, and OnMessage runs the node. The stop test also
// needs the shared run state and a second thread, since the node must be caught in the middle of
// its typing.
TypeTextNode MakeTypeText(std::string_view config) {
  auto rec = runtime::DecodeConfig<TypeTextConfig>(config, "create");
  EXPECT_TRUE(rec) << config;
  return TypeTextNode(rec ? *rec : TypeTextConfig{});
}

TEST(TypingRateTest, IsOneAndAHalfTimesTheSpeedCutToAWholeNumber) {
  // The odd speeds show the cut: 7 gives 10.5 and so 10, 1 gives 1.5 and so 1.
  struct Case {
    std::int64_t cpm, rate;
  } cases[] = {{1000, 1500}, {333, 499}, {1, 1}, {0, 0}, {7, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpm);
    EXPECT_EQ(TypingRate(c.cpm), c.rate);
  }
}

class TypeTextTest : public ::testing::Test {
 protected:
  InputWindow w;
};

TEST_F(TypeTextTest, TypesTheValueAsText) {
  struct Case {
    std::string_view config;
    std::string_view msg;
    std::string want;
  } cases[] = {
      {R"({"InText":{"Name":"ab c","Scope":"Custom"}})", "{}", "+a -a +b -b +space -space +c -c"},
      {R"({"InText":{"Name":"n","Scope":"Message"}})", R"({"n":42})", "+4 -4 +2 -2"},
      {R"({"InText":{"Name":"n","Scope":"Message"}})", R"({"n":[1,true]})",
       "+bracketleft -bracketleft +1 -1 +space -space +t -t +r -r +u -u +e -e +bracketright -bracketright"},
      {R"({"InText":{"Name":"","Scope":"Custom"},"OptEnter":true})", "{}", "+Return -Return"},
      {R"({"InText":{"Name":"x","Scope":"Custom"},"OptEnter":true,"OptCpm":1000})", "{}",
       "+x -x +Return -Return"},
  };
  // Values that are not text go through the default text form: 42 is typed as its digits, and the
  // list [1,true] as "[1 true]", with a space where JSON has a comma. An empty text with OptEnter
  // still presses Return.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config));
    w.Clear();
    TypeTextNode node = MakeTypeText(c.config);
    auto out = node.OnMessage({}, c.msg);
    ASSERT_TRUE(out) << out.error().Message;
    EXPECT_TRUE(out->is_none());
    EXPECT_EQ(w.KeysUntilMark(), c.want);
  }
}

TEST_F(TypeTextTest, FailsWithoutTypingAnything) {
  struct Case {
    std::string_view config;
    std::string_view msg;
    std::string code, message;
  } cases[] = {
      {R"({"InText":{"Name":"x","Scope":"Custom"},"OptCpm":1001})", "{}", "Core.Desktop.Keyboard.ErrTypeText",
       "CPM must be a positive number between 0 and 1000"},
      {R"({"InText":{"Name":"x","Scope":"Custom"},"OptCpm":-1})", "{}", "Core.Desktop.Keyboard.ErrTypeText",
       "CPM must be a positive number between 0 and 1000"},
      {R"({"InText":{"Name":"x","Scope":"Custom"}})", "not json", "Core.Desktop.Keyboard.ErrOnMessage",
       "Message parse error"},
      {R"({"InText":{"Name":"x","Scope":"Custom"},"ContinueOnError":true})", "[1]",
       "Core.Desktop.Keyboard.ErrOnMessage", "Message parse error"},
      {R"({"InText":{"Name":"missing","Scope":"Message"}})", "{}", "Core.ErrMsgObject",
       "Message object (msg.missing) does not exist"},
  };
  // 1001 and -1 lie just outside the accepted speeds. The message [1] is valid JSON but no object,
  // and it fails as a parse error even with ContinueOnError.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config));
    TypeTextNode node = MakeTypeText(c.config);
    auto out = node.OnMessage({}, c.msg);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    EXPECT_EQ(out.error().Message, c.message);
  }
  // A speed out of range is raised inside Work, so here ContinueOnError does drop the failure,
  // unlike the parse error above.
  TypeTextNode tolerant =
      MakeTypeText(R"({"InText":{"Name":"x","Scope":"Custom"},"OptCpm":5000,"ContinueOnError":true})");
  auto out = tolerant.OnMessage({}, "{}");
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->is_none());
  // The window is never cleared in this test, so this covers the table's cases as well.
  EXPECT_EQ(w.KeysUntilMark(), "");
}

TEST_F(TypeTextTest, AFlowStopEndsTheTypingAtItsNextPause) {
  runtime::testing::LogCapture quiet;  // the run state writes its console lines here
  runtime::Start();
  TypeTextNode node =
      MakeTypeText(R"({"InText":{"Name":"abc","Scope":"Custom"},"OptCpm":1})");  // a minute a key
  // The node runs on a second thread because OnMessage blocks while it types, and this thread has
  // to issue the stop.
  auto done = std::async(std::launch::async, [&] {
    runtime::WaitScope scope;  // as the node handler opens one per message
    return node.OnMessage({}, "{}");
  });
  // Once "a" is released the node has only the long pause before "b" ahead of it, so the stop
  // falls into that pause.
  EXPECT_TRUE(w.WaitForKeyRelease(platform::testing::KeySymOf("a")));
  runtime::Stop();
  // Ten seconds is far less than the minute's pause, so finishing in time shows that the stop cut
  // it short.
  const bool ended = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Not an ASSERT: the loop below must still run to free a stuck node, or the future's destructor
  // would block until the typing ends.
  EXPECT_TRUE(ended);
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) runtime::InterruptWaits();
  // Typing cut short by a stop is reported as success, not as a failure.
  EXPECT_TRUE(done.get());
  EXPECT_EQ(w.KeysUntilMark(), "+a -a");
}

TEST(TypeTextFactoryTest, RefusesAConfigurationThatDoesNotDecode) {
  runtime::WorkerFactory<TypeTextNode> factory;
  // Nothing is converted to fit: a fraction for a whole number, a text for a flag and digits in
  // quotes are each refused.
  for (std::string_view config : {R"({"OptCpm":1.5})", R"({"OptEnter":"yes"})", R"({"OptCpm":"10"})"}) {
    SCOPED_TRACE(std::string(config));
    auto r = factory.OnCreate({}, config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, "Core.Desktop.Keyboard.ErrOnCreate");
    EXPECT_EQ(r.error().Message, "Config parse error");
  }
}

}  // namespace
}  // namespace kv::nodes::keyboard

// The send-keys node against a real X server: the keys a window of the test's own receives.
#include "nodes/keyboard/send_keys.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/input_test_window.h"

namespace kv::nodes::keyboard {
namespace {

using platform::testing::InputWindow;

// Takes the node from JSON configuration to real key events: MakeSendKeys decodes a configuration,
// OnMessage runs the node and the fixture's window reports the keys it received as one string. In
// that string "+" is a press, "-" a release, and the letters in brackets are the modifiers in
// force, as in "+Delete(ca)" with control and alt held. If a configuration does not decode, the
// helper records a failure and goes on with a default one. The factory test needs no window, as it
// stops at creation.
SendKeysNode MakeSendKeys(std::string_view config) {
  auto rec = runtime::DecodeConfig<SendKeysConfig>(config, "create");
  EXPECT_TRUE(rec) << config;
  return SendKeysNode(rec ? *rec : SendKeysConfig{});
}

// GoogleTest builds a new fixture for each test, so no test sees the keys of another through this
// window.
class SendKeysTest : public ::testing::Test {
 protected:
  InputWindow w;
};

TEST_F(SendKeysTest, PressesTheKeyWithTheChosenModifiers) {
  struct Case {
    std::string_view config;
    std::string_view msg;
    std::string want;
  } cases[] = {
      {R"({"InKey":{"Name":"a","Scope":"Custom"},"OptMod1":"command"})", "{}",
       "+Super_L +a(w) -a(w) -Super_L"},
      {R"({"InKey":{"Name":"a","Scope":"Custom"},"OptMod1":"win","OptMod2":"_"})", "{}",
       "+Super_L +a(w) -a(w) -Super_L"},
      {R"({"InKey":{"Name":"","Scope":"Custom"},"OptMod1":"control","OptMod2":"alt","OptMod3":"delete"})",
       "{}", "+Control_L +Alt_L +Delete(ca) -Delete(ca) -Alt_L -Control_L"},
      {R"({"InKey":{"Name":"","Scope":"Custom"},"OptMod1":"_","OptMod2":"enter","OptMod3":""})", "{}",
       "+Return -Return"},
      {R"({"InKey":{"Name":"","Scope":"Custom"},"OptMod1":"shift","OptMod2":"tab"})", "{}",
       "+Shift_L +ISO_Left_Tab(s) -ISO_Left_Tab(s) -Shift_L"},
      {R"({"InKey":{"Name":"","Scope":"Custom"}})", "{}", ""},
      {R"({"InKey":{"Name":"","Scope":"Custom"},"OptMod1":"page up"})", "{}", "+Prior -Prior"},
      {R"({"InKey":{"Name":"a","Scope":"Custom"},"OptMod1":"shift","OptMod2":"control","OptMod3":"alt"})",
       "{}", "+Shift_L +Control_L +Alt_L +A(sca) -A(sca) -Alt_L -Control_L -Shift_L"},
      {R"({"InKey":{"Name":"x","Scope":"Custom"}})", "not json at all", "+x -x"},
      {R"({"InKey":{"Name":"k","Scope":"Message"}})", R"({"k":"b"})", "+b -b"},
      {R"({"InKey":{"Name":"f5","Scope":"Custom"},"OptMod1":"alt"})", "{}", "+Alt_L +F5(a) -F5(a) -Alt_L"},
  };
  // The cases cover a key with held modifiers, an empty key whose last chosen name is tapped
  // instead, and nothing chosen at all, which succeeds without a key event.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config));
    // The cases share one window, so keys left over from the case before would otherwise count
    // towards this one.
    w.Clear();
    SendKeysNode node = MakeSendKeys(c.config);
    auto out = node.OnMessage({}, c.msg);
    ASSERT_TRUE(out) << out.error().Message;
    EXPECT_TRUE(out->is_none());
    EXPECT_EQ(w.KeysUntilMark(), c.want);
  }
}

TEST_F(SendKeysTest, StoresWinAsCommand) {
  SendKeysNode node = MakeSendKeys(R"({"InKey":{"Name":"a","Scope":"Custom"},"OptMod2":"win"})");
  ASSERT_TRUE(node.OnMessage({}, "{}"));
  // The rewrite lands in the node's own configuration, so it can still be seen after the message
  // is done.
  EXPECT_EQ(node.config().OptMod2, "command");
  EXPECT_EQ(w.KeysUntilMark(), "+Super_L +a(w) -a(w) -Super_L");
}

TEST_F(SendKeysTest, RefusesBadChoicesAndKeysWithoutPressingAnything) {
  struct Case {
    std::string_view config;
    std::string code, message;
  } cases[] = {
      {R"({"InKey":{"Name":"a","Scope":"Custom"},"OptMod1":"Shift"})",
       "Core.Keyboard.SendKeys.ErrKeyModifier", "Invalid key modifier 1"},
      {R"({"InKey":{"Name":"k","Scope":"Message"},"OptMod1":"shift","OptMod3":"q"})",
       "Core.Keyboard.SendKeys.ErrKeyModifier", "Invalid key modifier 3"},
      {R"({"InKey":{"Name":"a","Scope":"Custom"},"OptMod2":"page_up","OptMod3":"x"})",
       "Core.Keyboard.SendKeys.ErrKeyModifier", "Invalid key modifier 2"},
      {R"({"InKey":{"Name":"A","Scope":"Custom"}})", "Core.Keyboard.SendKeys.ErrKeyModifier",
       "Invalid key code specified."},
      {R"({"InKey":{"Name":"a","Scope":"Custom"},"OptMod1":"enter"})",
       "Core.Keyboard.SendKeys.ErrKeyModifier", "Invalid key flag specified."},
      {R"({"InKey":{"Name":"k","Scope":"Message"}})", "Core.ErrMsgObject",
       "Message object (msg.k) does not exist"},
  };
  // Some cases pin the order of the checks. The second has both a bad third slot and a missing
  // msg.k, and the slot is reported; the third has two bad slots, and the lower number wins.
  // "enter" passes the slot check but is refused as a flag for "a".
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config));
    SendKeysNode node = MakeSendKeys(c.config);
    auto out = node.OnMessage({}, "{}");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    EXPECT_EQ(out.error().Message, c.message);
  }
  // Read once after the loop, so a key pressed by any of the cases would show up here.
  EXPECT_EQ(w.KeysUntilMark(), "");
}

TEST_F(SendKeysTest, ContinueOnErrorDropsEveryFailure) {
  SendKeysNode node =
      MakeSendKeys(R"({"ContinueOnError":true,"InKey":{"Name":"a","Scope":"Custom"},"OptMod1":"Shift"})");
  // The message is not JSON either, but this node never parses it, so the bad choice "Shift" is
  // the failure being dropped.
  auto out = node.OnMessage({}, "not json");
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->is_none());
}

TEST_F(SendKeysTest, WaitsBothDelaysEvenWhenNothingIsPressed) {
  SendKeysNode node =
      MakeSendKeys(R"({"DelayBefore":0.15,"DelayAfter":0.15,"InKey":{"Name":"","Scope":"Custom"}})");
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(node.OnMessage({}, "{}"));
  // 0.15 s before and 0.15 s after add up to the 300 ms. Only a lower bound is tested, so a slow
  // machine cannot fail it.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
}

TEST(SendKeysFactoryTest, RefusesAConfigurationThatDoesNotDecode) {
  runtime::WorkerFactory<SendKeysNode> factory;
  // A number for a text field, a plain text where the key's object belongs, and a list in place of
  // the record.
  for (std::string_view config : {R"({"OptMod1":3})", R"({"InKey":"a"})", "[]"}) {
    SCOPED_TRACE(std::string(config));
    auto r = factory.OnCreate({}, config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, "Keyboard.SendKeys.ErrOnCreate");
    EXPECT_EQ(r.error().Message, "Config parse error");
  }
}

}  // namespace
}  // namespace kv::nodes::keyboard

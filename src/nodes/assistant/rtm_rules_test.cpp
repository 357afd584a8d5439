// The bot's listening rules: which events reach the flow, the text clean-up, help and reply addressing.
#include "nodes/assistant/rtm_rules.h"

#include <gtest/gtest.h>

namespace kv::nodes::assistant {
namespace {

using nlohmann::json;
using Kind = Heard::Kind;

// Runs Hear over a table of events with the bot id "UBOT" and compares the kind and the cleaned
// text; whatever is not ignored must also keep its sender and channel. Msg builds an ordinary
// message event, and rows of another shape change one or are written out as JSON. The help text
// and the addressing are compared with literal strings, so a change of wording has to be made here
// as well.
json Msg(const char* channel, const char* user, const char* text) {
  return {{"type", "message"}, {"channel", channel}, {"user", user}, {"text", text}, {"ts", "1.000001"}};
}

// In the row with only the mention, "<@UBOT> " loses the mention and its blank, and the empty rest
// is ignored. Without the blank, as in "<@UBOT>x", nothing is stripped and the text is a command.
TEST(RtmRulesTest, WhatReachesTheFlow) {
  // An edit carries its user and text one level down, under "message"; the subtype check drops it
  // before they matter.
  json edit = {{"type", "message"},
               {"subtype", "message_changed"},
               {"channel", "D1"},
               {"message", {{"user", "U1"}, {"text", "edited"}}}};
  json bot = Msg("D1", "U2", "from a bot");
  bot["subtype"] = "bot_message";
  bot["bot_id"] = "B1";
  // Has a bot_id but no subtype, which shows that either mark is enough on its own to have a
  // message ignored.
  json app = Msg("D1", "U2", "an app's message");
  app["bot_id"] = "B2";
  // For ignored and help rows text is empty, because Hear fills Heard::text only for a command.
  struct Case {
    const char* name;
    json event;
    Kind kind;
    const char* text;
  } cases[] = {
      {"direct message", Msg("D1", "U1", "hello there"), Kind::kCommand, "hello there"},
      {"channel mention", Msg("C1", "U1", "<@UBOT> status?"), Kind::kCommand, "status?"},
      {"mention without blank is kept", Msg("C1", "U1", "<@UBOT>x"), Kind::kCommand, "<@UBOT>x"},
      {"channel without mention", Msg("C1", "U1", "status?"), Kind::kIgnore, ""},
      {"mention later in the text", Msg("C1", "U1", "hey <@UBOT> status"), Kind::kIgnore, ""},
      {"mention of someone else", Msg("C1", "U1", "<@UOTHER> hi"), Kind::kIgnore, ""},
      {"the bot itself", Msg("D1", "UBOT", "echo"), Kind::kIgnore, ""},
      {"no user", Msg("D1", "", "who?"), Kind::kIgnore, ""},
      {"two lines", Msg("D1", "U1", "one\ntwo"), Kind::kIgnore, ""},
      {"empty text", Msg("D1", "U1", ""), Kind::kIgnore, ""},
      {"only the mention", Msg("C1", "U1", "<@UBOT> "), Kind::kIgnore, ""},
      {"help first", Msg("D1", "U1", "help me"), Kind::kHelp, ""},
      {"help last", Msg("C1", "U1", "<@UBOT> please help"), Kind::kHelp, ""},
      {"Help is not help", Msg("D1", "U1", "Help me"), Kind::kCommand, "Help me"},
      {"link with label", Msg("D1", "U1", "see <https://x.test/a|the page> now"), Kind::kCommand,
       "see the page now"},
      {"link without label", Msg("D1", "U1", "<mailto:a@b.test>"), Kind::kCommand, "mailto:a@b.test"},
      {"channel, user and special kept", Msg("D1", "U1", "<#C9|ops> <@U7> <!here> <x|y|z>"), Kind::kCommand,
       "<#C9|ops> <@U7> <!here> y|z"},
      {"unclosed bracket", Msg("D1", "U1", "a < b"), Kind::kCommand, "a < b"},
      {"percent kept", Msg("D1", "U1", "100% %s"), Kind::kCommand, "100% %s"},
      {"edit", edit, Kind::kIgnore, ""},
      {"bot message", bot, Kind::kIgnore, ""},
      {"app message", app, Kind::kIgnore, ""},
      {"hello", {{"type", "hello"}}, Kind::kIgnore, ""},
      {"typing", {{"type", "user_typing"}, {"channel", "D1"}, {"user", "U1"}}, Kind::kIgnore, ""},
      {"ack of our reply", {{"ok", true}, {"reply_to", 1}, {"ts", "2.0"}, {"text", "x"}}, Kind::kIgnore, ""},
      {"not an object", json::array({1}), Kind::kIgnore, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Heard h = Hear(c.event, "UBOT");
    EXPECT_EQ(h.kind, c.kind);
    EXPECT_EQ(h.text, c.text);
    // The rows that get here all come from "U1", so a new one needs the same user. Ignored rows
    // are left out because some have no "channel" to read, and one is not even an object.
    if (c.kind != Kind::kIgnore) {
      EXPECT_EQ(h.user, "U1");
      EXPECT_EQ(h.channel, c.event["channel"]);
    }
  }
}

TEST(RtmRulesTest, HelpAndAddressing) {
  EXPECT_EQ(HelpText(), "Thanks for asking! I can support you with those features:\n\n`(.*)`");
  // The percent sign shows that the text is not taken as a format string.
  EXPECT_EQ(AddressedText("D1", "U1", "50% done"), "50% done");
  EXPECT_EQ(AddressedText("C1", "U1", "50% done"), "<@U1>: 50% done");
  // Only a leading "D" marks a direct channel, so "G1" gets the mention like "C1".
  EXPECT_EQ(AddressedText("G1", "U1", "x"), "<@U1>: x");
}

}  // namespace
}  // namespace kv::nodes::assistant

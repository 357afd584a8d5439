// The clipboard nodes against the real clipboard of a private display: what clipboard-set puts there in
// its text form, what clipboard-get reads back, and their failures.
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "nodes/clipboard/get.h"
#include "nodes/clipboard/set.h"
#include "platform/testing/xvfb.h"
#include "runtime/variables.h"

namespace kv::nodes::clipboard {
namespace {

// Runs the two clipboard nodes through OnMessage and checks the other end with platform::ReadAll
// and WriteAll, so a fault in one node cannot hide behind the other. The environment registered
// here belongs to gtest, which sets it up before the first test; registering it at namespace scope
// gets it in before the tests run. Set and Get build a new node for each call from a small JSON
// config. The failure test changes DISPLAY for the whole process, so it has to put it back.
[[maybe_unused]] ::testing::Environment* const xvfb =
    ::testing::AddGlobalTestEnvironment(new platform::testing::XvfbEnvironment);

template <class Config>
Config Decode(nlohmann::json extra) {
  // Gives every config a guid and a name, then lets the members of extra replace or add to them. A
  // null extra leaves the base as it is, since update() throws on anything but an object.
  nlohmann::json c = {{"guid", "cb1"}, {"name", "clipboard"}};
  if (extra.is_object()) c.update(extra);
  Config config;
  EXPECT_TRUE(json::Decode(c, config));
  return config;
}

// Takes the config through the same JSON decoding as a real node's, so a misspelt field in a test
// shows up here and not as a silently empty setting.
runtime::Outcome<runtime::Output> Set(nlohmann::json extra, std::string_view msg) {
  ClipboardSetNode node(Decode<ClipboardSetConfig>(std::move(extra)));
  return node.OnMessage({}, msg);
}

runtime::Outcome<runtime::Output> Get(nlohmann::json extra, std::string_view msg) {
  ClipboardGetNode node(Decode<ClipboardGetConfig>(std::move(extra)));
  return node.OnMessage({}, msg);
}

nlohmann::json Ref(std::string scope, std::string name) { return {{"scope", scope}, {"name", name}}; }

TEST(ClipboardSetNodeTest, CopiesTheValueInItsTextForm) {
  struct Case {
    const char* name;
    nlohmann::json in;
    std::string_view msg;
    // The exact clipboard text. 1000000 comes out as 1e+06, an object as map[...] with its keys in
    // sorted order (a before b, though the message has b first), and strings inside it without
    // quotes.
    std::string want;
  } cases[] = {
      {"literal", Ref("Custom", "héllo ✓"), R"({})", "héllo ✓"},
      {"million from a message", Ref("Message", "n"), R"({"n":1000000})", "1e+06"},
      {"fraction from a message", Ref("Message", "n"), R"({"n":0.25})", "0.25"},
      {"null from a message", Ref("Message", "v"), R"({"v":null})", "<nil>"},
      {"object from a message", Ref("Message", "o"), R"({"o":{"b":[1,"x"],"a":true}})",
       "map[a:true b:[1 x]]"},
      {"text with line breaks", Ref("Message", "t"), R"({"t":"a\nb\r\n"})", "a\nb\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = Set({{"InText", c.in}}, c.msg);
    ASSERT_TRUE(out) << out.error().Message;
    EXPECT_TRUE(out->is_none()) << "the input passes on";
    // A failed read turns into "?", which no case expects, so it fails the comparison instead of
    // throwing.
    EXPECT_EQ(platform::ReadAll().value_or("?"), c.want);
  }
}

TEST(ClipboardGetNodeTest, WritesTheClipboardTextUntouched) {
  // Leading spaces, a CRLF and a blank last line are what trimming or line-end conversion would
  // change.
  const std::string copied = "  first line\nsecond ✓\r\n\n";
  ASSERT_TRUE(platform::WriteAll(copied));
  auto out = Get({{"OutText", Ref("Message", "clip.text")}}, R"({"id":"m1","keep":1})");
  ASSERT_TRUE(out) << out.error().Message;
  auto msg = nlohmann::json::parse(std::get<std::string>(out->value));
  EXPECT_EQ(msg["clip.text"], copied) << "a top-level member, dots included";
  EXPECT_EQ(msg["keep"], 1);
  EXPECT_EQ(msg["id"], "m1");

  // The second half covers an empty clipboard, which is a success with "" and not a failure, and a
  // global variable as the target. Resetting before and after keeps the variable out of other
  // tests.
  runtime::ResetVariables();
  runtime::AddGlobalVariable("clip", "String", "");
  ASSERT_TRUE(platform::WriteAll(""));
  out = Get({{"OutText", Ref("Global", "clip")}}, R"({})");
  ASSERT_TRUE(out) << out.error().Message;
  auto var = runtime::GetVariable("Global", "clip");
  ASSERT_TRUE(var);
  EXPECT_EQ(var->GetValue(), "");
  runtime::ResetVariables();
}

TEST(ClipboardNodesTest, Failures) {
  // Copied into a string because setenv below may invalidate the pointer that getenv returns.
  std::string display = std::getenv("DISPLAY");
  struct Case {
    const char* name;
    bool set;
    nlohmann::json config;
    // "[1]" is valid JSON, so its refusal shows that a message must be an object.
    std::string_view msg;
    bool no_display;
    std::string code;  // "" for a dropped failure (input passes on)
    std::string message;
  } cases[] = {
      {"get, message not JSON",
       false,
       {{"OutText", Ref("Message", "t")}},
       "nope",
       false,
       "Core.ClipBoard.Get.ErrOnMessage",
       "Message parse error"},
      {"set, message not JSON",
       true,
       {{"InText", Ref("Custom", "x")}},
       "[1]",
       false,
       "Core.Clipboard.Set.ErrOnMessage",
       "Message parse error"},
      {"get, no output reference", false, nlohmann::json::object(), "{}", false, "Core.ErrMsgObject",
       "Empty message object"},
      {"set, missing message value",
       true,
       {{"InText", Ref("Message", "gone")}},
       "{}",
       false,
       "Core.ErrMsgObject",
       "Message object (msg.gone) does not exist"},
      {"get, no display",
       false,
       {{"OutText", Ref("Message", "t")}},
       "{}",
       true,
       "Core.ClipBoard.Get.ErrGetClipboard",
       "xclip: Error: Can't open display: :gone"},
      {"set, no display",
       true,
       {{"InText", Ref("Custom", "x")}},
       "{}",
       true,
       "Core.Clipboard.Set.ErrWrite",
       "xclip: Error: Can't open display: :gone"},
      {"set, no display, continue on error",
       true,
       {{"InText", Ref("Custom", "x")}, {"ContinueOnError", true}},
       "{}",
       true,
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.no_display) setenv("DISPLAY", ":gone", 1);
    auto out = c.set ? Set(c.config, c.msg) : Get(c.config, c.msg);
    // Restored before any assertion, since ASSERT_* leaves the function and later tests would
    // inherit the dead display.
    setenv("DISPLAY", display.c_str(), 1);
    if (c.code.empty()) {
      ASSERT_TRUE(out) << out.error().Message;
      EXPECT_TRUE(out->is_none());
      continue;
    }
    ASSERT_FALSE(out);
    // Compared exactly: get's codes spell ClipBoard and set's spell Clipboard.
    EXPECT_EQ(out.error().Code, c.code);
    EXPECT_EQ(out.error().Message, c.message);
  }
}

}  // namespace
}  // namespace kv::nodes::clipboard

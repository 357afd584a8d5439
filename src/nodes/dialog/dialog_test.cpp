// The dialog nodes with the real helper on a private display, answered through xdotool as a user would.
#include "platform/dialog.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/inputbox/xdotool_driver.h"
#include "nodes/dialog/input_box.h"
#include "nodes/dialog/message_box.h"
#include "platform/testing/xvfb.h"
#include "runtime/runstate.h"

namespace kv::nodes::dialog {
namespace {

using lib::inputbox::testing::Exactly;
using lib::inputbox::testing::Responder;

// Runs the message-box and input-box nodes end to end against real dialog windows. RunNode decodes
// a configuration, builds the node and hands it one message, and that call blocks while the dialog
// is open. A Responder made beforehand therefore plays the user, finding the window and sending it
// text and a key. The failure tests need none, as no window opens, and the stop test closes its
// dialog from a second thread. The display they share is registered here, during static
// initialisation, so it is in place before the tests start.
[[maybe_unused]] ::testing::Environment* const xvfb =
    ::testing::AddGlobalTestEnvironment(new platform::testing::XvfbEnvironment);

// With the scope "Message" the name is looked up in the message; with "Custom" the name is itself
// the value, so Ref("Custom", "t") gives the text "t".
nlohmann::json Ref(std::string scope, std::string name) { return {{"scope", scope}, {"name", name}}; }

// Lays `extra` over a minimal configuration, then runs a node that lives for this one message. A
// failed decode is recorded with EXPECT and the node still runs, since ASSERT cannot be used in a
// function that returns a value.
template <class Node, class Config>
runtime::Outcome<runtime::Output> RunNode(nlohmann::json extra, std::string_view msg) {
  nlohmann::json c = {{"guid", "dlg1"}, {"name", "dialog"}};
  if (extra.is_object()) c.update(extra);
  Config config;
  EXPECT_TRUE(json::Decode(c, config));
  Node node(config);
  return node.OnMessage({}, msg);
}

// The helper path is a program-wide setting that outlives a test, and one test points it at a
// program that does not exist, so it is reset before each test.
class DialogNodeTest : public ::testing::Test {
 protected:
  // The helper as the build leaves it: beside this test program, as beside the robot.
  void SetUp() override { platform::SetDialogHelper(""); }
};

TEST_F(DialogNodeTest, InputBoxWritesTheAnswer) {
  struct Case {
    const char* name;
    std::string_view msg;
    std::string window_title;  // the title in its text form
    std::string typed;
    std::string key;
    nlohmann::json want;  // OutText
  } cases[] = {
      {"typed, trimmed", R"({"title":"Name \"please\"","def":""})", "Name \"please\"", "  Ada  ", "Return",
       "Ada"},
      {"number title, default kept", R"({"title":1000000,"def":"C:\\path \"x\""})", "1e+06", "", "Return",
       "C:\\path \"x\""},
      {"cancelled", R"({"title":"Cancel me","def":"d"})", "Cancel me", "typed", "Escape", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to exist before the node runs, because RunNode returns only once the dialog is closed.
    // The window is sought by the title as shown: the number 1000000 appears as "1e+06".
    Responder user("--name", Exactly(c.window_title), c.typed, {c.key});
    auto out = RunNode<InputBoxNode, InputBoxConfig>({{"InTitle", Ref("Message", "title")},
                                                      {"InText", Ref("Custom", "Who are you?")},
                                                      {"OptDefault", Ref("Message", "def")},
                                                      {"OutText", Ref("Message", "answer")}},
                                                     c.msg);
    // Checked before the outcome, so a window that never appeared is reported as the cause.
    ASSERT_TRUE(user.Found());
    ASSERT_TRUE(out) << out.error().Message;
    auto msg = nlohmann::json::parse(std::get<std::string>(out->value));
    // Typed text comes back trimmed, "  Ada  " as "Ada"; Return with nothing typed gives the
    // default; Escape gives an empty text even though something was typed.
    EXPECT_EQ(msg["answer"], c.want);
  }
}

TEST_F(DialogNodeTest, MessageBoxWritesTheChoice) {
  struct Case {
    const char* type;
    std::string key;
    bool want;
  } cases[] = {
      {"info", "Return", true},
      {"yesno", "Escape", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.key);
    // Type and key make each title different, "Box info Return" and "Box yesno Escape", so a
    // responder cannot pick up the other case's window.
    std::string title = std::string("Box ") + c.type + " " + c.key;
    Responder user("--name", Exactly(title), "", {c.key});
    auto out = RunNode<MessageBoxNode, MessageBoxConfig>({{"InTitle", Ref("Custom", title)},
                                                          {"InText", Ref("Message", "text")},
                                                          {"OptType", c.type},
                                                          {"OutConfirmed", Ref("Message", "ok")}},
                                                         R"({"text":"Go on?","id":"m"})");
    ASSERT_TRUE(user.Found());
    ASSERT_TRUE(out) << out.error().Message;
    auto msg = nlohmann::json::parse(std::get<std::string>(out->value));
    EXPECT_EQ(msg["ok"], c.want);
    // The node adds its result to the incoming message, whose other fields must survive.
    EXPECT_EQ(msg["id"], "m");
  }
}

TEST_F(DialogNodeTest, MessageBoxWithoutTitleShowsTheDefaultTitle) {
  // The title is what is being tested here, so the window is found by its class name, with the
  // anchors demanding a match of the whole name.
  Responder user("--classname", "^kelvardine-dialog$", "", {"Return"});
  auto out = RunNode<MessageBoxNode, MessageBoxConfig>({{"InTitle", Ref("Custom", "")},
                                                        {"InText", Ref("Custom", "t")},
                                                        {"OptType", "info"},
                                                        {"OutConfirmed", Ref("Message", "ok")}},
                                                       "{}");
  ASSERT_TRUE(user.Found());
  // Asks only that some title is shown; its wording is left open.
  EXPECT_FALSE(user.Name().empty());
  ASSERT_TRUE(out) << out.error().Message;
}

TEST_F(DialogNodeTest, Failures) {
  struct Case {
    const char* name;
    bool message_box;
    nlohmann::json config;
    std::string_view msg;
    std::string code;  // "" for a dropped failure
    std::string message;
  } cases[] = {
      {"empty type",
       true,
       {{"InTitle", Ref("Custom", "t")}, {"InText", Ref("Custom", "m")}, {"OptType", ""}},
       "{}",
       "Core.Dialog.MessageBox",
       "Empty or unknown dialog type"},
      {"type compared exactly",
       true,
       {{"InTitle", Ref("Custom", "t")}, {"InText", Ref("Custom", "m")}, {"OptType", "YesNo"}},
       "{}",
       "Core.Dialog.MessageBox",
       "Empty or unknown dialog type"},
      {"unknown type dropped",
       true,
       {{"InTitle", Ref("Custom", "t")},
        {"InText", Ref("Custom", "m")},
        {"OptType", "x"},
        {"ContinueOnError", true}},
       "{}",
       "",
       ""},
      {"message box, message not JSON",
       true,
       {{"OptType", "info"}},
       "x",
       "Core.Dialog.MessageBox.ErrOnMessage",
       "Message parse error"},
      {"message box, title missing",
       true,
       {{"InTitle", Ref("Message", "t")}, {"OptType", "info"}},
       "{}",
       "Core.ErrMsgObject",
       "Message object (msg.t) does not exist"},
      {"input box, message not JSON",
       false,
       {},
       "[]",
       "Core.Dialog.InputBox.ErrOnMessage",
       "Message parse error"},
      {"input box, text missing",
       false,
       {{"InTitle", Ref("Custom", "t")},
        {"InText", Ref("Message", "nope")},
        {"OptDefault", Ref("Custom", "")}},
       "{}",
       "Core.ErrMsgObject",
       "Message object (msg.nope) does not exist"},
  };
  // No responder is made, because each case has to fail before a window opens; a dialog shown here
  // would wait with no one to answer it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = c.message_box ? RunNode<MessageBoxNode, MessageBoxConfig>(c.config, c.msg)
                             : RunNode<InputBoxNode, InputBoxConfig>(c.config, c.msg);
    // An empty code stands for a failure that ContinueOnError turned into a success without
    // output, so there is no error to compare.
    if (c.code.empty()) {
      ASSERT_TRUE(out) << out.error().Message;
      EXPECT_TRUE(out->is_none());
      continue;
    }
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    EXPECT_EQ(out.error().Message, c.message);
  }
}

TEST_F(DialogNodeTest, AlertThatCannotBeShownFails) {
  platform::SetDialogHelper("/nonexistent/kelvardine-dialog");
  auto out = RunNode<MessageBoxNode, MessageBoxConfig>({{"InTitle", Ref("Custom", "t")},
                                                        {"InText", Ref("Custom", "m")},
                                                        {"OptType", "yesno"},
                                                        {"OutConfirmed", Ref("Message", "ok")}},
                                                       "{}");
  ASSERT_FALSE(out) << "a question nobody saw is not answered No";
  EXPECT_EQ(out.error().Code, "Core.Dialog.MessageBox");
  auto in = RunNode<InputBoxNode, InputBoxConfig>({{"InTitle", Ref("Custom", "t")},
                                                   {"InText", Ref("Custom", "m")},
                                                   {"OptDefault", Ref("Custom", "d")},
                                                   {"OutText", Ref("Message", "a")}},
                                                  "{}");
  ASSERT_FALSE(in) << "no one was asked, so there is no answer to write";
  EXPECT_EQ(in.error().Code, "Core.Dialog.InputBox");
  // The text carries the helper's path and the system's reason, which tells a helper that could
  // not start from a user who cancelled.
  EXPECT_EQ(in.error().Message, "fork/exec /nonexistent/kelvardine-dialog: No such file or directory");
}

TEST_F(DialogNodeTest, FlowStopClosesOpenDialogs) {
  runtime::Start();
  // The stop has to come from another thread, as RunNode holds this one until the dialog closes.
  // Waiting for the window first keeps Stop from running before there is a dialog to close.
  std::thread stopper([] {
    EXPECT_FALSE(lib::inputbox::testing::WaitWindow("--name", Exactly("Until the stop")).empty());
    runtime::Stop();
  });
  auto out = RunNode<InputBoxNode, InputBoxConfig>({{"InTitle", Ref("Custom", "Until the stop")},
                                                    {"InText", Ref("Custom", "m")},
                                                    {"OptDefault", Ref("Custom", "d")},
                                                    {"OutText", Ref("Message", "a")}},
                                                   "{}");
  // Joined before the first ASSERT, which may return early: destroying a std::thread that is still
  // joinable terminates the program.
  stopper.join();
  ASSERT_TRUE(out) << out.error().Message;
  // A dialog closed by the stop counts as cancelled: the answer is empty, neither the default "d"
  // nor an error.
  EXPECT_EQ(nlohmann::json::parse(std::get<std::string>(out->value))["a"], "");
  EXPECT_TRUE(lib::inputbox::testing::WaitGone("--name", Exactly("Until the stop")));
}

}  // namespace
}  // namespace kv::nodes::dialog

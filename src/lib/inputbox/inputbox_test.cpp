// The dialogs shown by the real helper program on a private display and answered through xdotool: the
// input box (typed, default, cancelled), the three alerts, closing by the robot, a missing helper.
#include "lib/inputbox/inputbox.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/inputbox/xdotool_driver.h"
#include "platform/dialog.h"
#include "platform/testing/xvfb.h"

namespace kv::lib::inputbox {
namespace {

using testing::Exactly;
using testing::Responder;

// Drives the real dialog program on a private display, which this global environment sets up
// before the first test. A dialog call blocks the test's thread, so each test that shows one first
// starts a second thread that waits for the window and then answers or closes it. The results are
// checked once that thread has been joined.
[[maybe_unused]] ::testing::Environment* const xvfb =
    ::testing::AddGlobalTestEnvironment(new platform::testing::XvfbEnvironment);

// The helper path outlives a test, so it is set again before each one; MissingHelperFails leaves a
// path that does not exist.
class DialogTest : public ::testing::Test {
 protected:
  // The helper as the build leaves it: beside this test program, as beside the robot.
  void SetUp() override { platform::SetDialogHelper(""); }
};

TEST_F(DialogTest, InputBoxAnswers) {
  struct Case {
    const char* name;
    std::string title;
    std::string default_answer;
    // Replaces the default answer, which the dialog shows selected; when empty nothing is typed
    // and the default stays.
    std::string typed;
    std::vector<std::string> keys;
    Answer want;
  } cases[] = {
      {"typed, spaces at both ends dropped",
       "Typed answer",
       "",
       "  hello world  ",
       {"Return"},
       {"hello world", true}},
      {"default taken as it is",
       "Say \"hi\" \\ there",
       "a \"quoted\" \\back\\slash",
       "",
       {"Return"},
       {"a \"quoted\" \\back\\slash", true}},
      {"cancelled", "Cancelled box", "kept?", "typed", {"Escape"}, {"", false}},
      {"markup shown as text", "<b>bold</b>", "<i>x</i>", "", {"Return"}, {"<i>x</i>", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Responder user("--name", Exactly(c.title), c.typed, c.keys);
    Answer got = InputBox(c.title, "Your answer, \"please\" \\ now:", c.default_answer);
    // Found joins the responder. When it saw no window it closed the dialogs itself, so got would
    // say nothing about the case.
    ASSERT_TRUE(user.Found());
    EXPECT_EQ(user.Name(), c.title);
    EXPECT_EQ(got.text, c.want.text);
    EXPECT_EQ(got.answered, c.want.answered);
  }
}

// Return presses the default button (OK or Yes) and Escape the one set as escape button (No), so
// only the last case wants false.
TEST_F(DialogTest, AlertsReportTheChoice) {
  struct Case {
    const char* name;
    platform::AlertKind kind;
    std::string key;
    bool want;
  } cases[] = {
      {"info closed", platform::AlertKind::Info, "Return", true},
      {"error closed", platform::AlertKind::Error, "Return", true},
      {"yes is the default", platform::AlertKind::YesNo, "Return", true},
      {"no", platform::AlertKind::YesNo, "Escape", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A title for each case keeps the search from matching the window of the case before.
    std::string title = std::string("Alert ") + c.name;
    Responder user("--name", Exactly(title), "", {c.key});
    auto got = platform::ShowAlert(c.kind, title, "Something happened.");
    ASSERT_TRUE(user.Found());
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(DialogTest, EmptyTitleKeepsTheWindowsDefault) {
  // With no title to search for, the window is found by its class name.
  Responder user("--classname", "^kelvardine-dialog$", "", {"Return"});
  auto got = platform::ShowAlert(platform::AlertKind::Info, "", "No title here.");
  ASSERT_TRUE(user.Found());
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_FALSE(user.Name().empty());
}

TEST_F(DialogTest, ClosingAllDialogsEndsAShownDialog) {
  std::thread closer([] {
    // Waits for the window first, so that there is a dialog to close.
    EXPECT_FALSE(testing::WaitWindow("--name", Exactly("Left open")).empty());
    platform::CloseAllDialogs();
  });
  auto got = platform::ShowAlert(platform::AlertKind::YesNo, "Left open", "Nobody answers this.");
  closer.join();
  // A yes/no alert closed by the robot is a failure, not a "no"; the input box further down
  // reports the same event as an unanswered, empty Answer.
  ASSERT_FALSE(got);
  // Polls, as the window may take a moment to leave the display.
  EXPECT_TRUE(testing::WaitGone("--name", Exactly("Left open")));
  Answer answer;
  std::thread closer2([] {
    EXPECT_FALSE(testing::WaitWindow("--name", Exactly("Input left open")).empty());
    platform::CloseAllDialogs();
  });
  answer = InputBox("Input left open", "?", "default");
  closer2.join();
  EXPECT_EQ(answer.text, "");
  EXPECT_FALSE(answer.answered);
}

TEST_F(DialogTest, MissingHelperFails) {
  platform::SetDialogHelper("/nonexistent/kelvardine-dialog");
  auto got = platform::ShowAlert(platform::AlertKind::Info, "t", "m");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text.find("/nonexistent/kelvardine-dialog"), std::string::npos) << got.error().text;
  // The same missing program reaches the caller through the missing field here, where ShowAlert
  // returns an error.
  Answer answer = InputBox("t", "m", "d");
  EXPECT_FALSE(answer.answered);
  EXPECT_EQ(answer.text, "");
  EXPECT_EQ(answer.missing, "fork/exec /nonexistent/kelvardine-dialog: No such file or directory");
}

}  // namespace
}  // namespace kv::lib::inputbox

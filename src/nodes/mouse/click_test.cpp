// The click node against a real X server: the buttons and keys a window of the test's own receives.
#include "nodes/mouse/click.h"

#include <gtest/gtest.h>

#include "platform/input_test_window.h"
#include "platform/mouse.h"

namespace kv::nodes::mouse {
namespace {

using platform::testing::InputWindow;

// Drives click nodes through OnMessage on a real display and compares the event trace recorded by
// a test window, where "down1@300,300" is button 1 pressed at that point and "+Shift_L" a key
// going down. Config builds the JSON and Make decodes it into a node; the fixture owns the window
// and puts the pointer at 300,300 before each test. Clearing the window before a node runs keeps
// earlier events out of its trace.
ClickNode Make(std::string_view config) {
  auto rec = runtime::DecodeConfig<ClickConfig>(config, "create");
  EXPECT_TRUE(rec) << config;
  return ClickNode(rec ? *rec : ClickConfig{});
}

// With the "Custom" scope the Name text is itself the value, so "5" reads as 5 and "five" fails as
// not a number. The arguments go into the JSON unescaped and must hold no quotes or backslashes.
std::string Config(std::string_view x, std::string_view y, std::string_view button, std::string_view type,
                   std::string_view modifier = "") {
  return R"({"InX":{"Name":")" + std::string(x) + R"(","Scope":"Custom"},"InY":{"Name":")" + std::string(y) +
         R"(","Scope":"Custom"},"OptButtonType":")" + std::string(button) + R"(","OptClickType":")" +
         std::string(type) + R"(","OptKeyModifier":")" + std::string(modifier) + R"("})";
}

// Each test gets a fresh fixture, and the window member already exists when SetUp moves the
// pointer.
class ClickTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::Move(300, 300)); }
  InputWindow w;
};

// The rows pin the button numbers (left 1, center 2, right 3), a double click as two full press
// and release pairs, and the modifier enclosing the click. The "nokey" row still clicks, with no
// key events around it.
TEST_F(ClickTest, ClicksAtThePointOrWhereThePointerIs) {
  struct Case {
    std::string config;
    std::string want;
  } cases[] = {
      {Config("0", "0", "left", "single-click"), "down1@300,300 up1@300,300"},
      {Config("0", "5", "left", "single-click"), "down1@0,5 up1@0,5"},
      {Config("200", "150", "right", "double-click"), "down3@200,150 up3@200,150 down3@200,150 up3@200,150"},
      {Config("10", "20", "center", "single-click"), "down2@10,20 up2@10,20"},
      {Config("40", "50", "left", "single-click", "shift"), "+Shift_L down1@40,50 up1@40,50 -Shift_L"},
      {Config("40", "50", "left", "single-click", "control"), "+Control_L down1@40,50 up1@40,50 -Control_L"},
      {Config("40", "50", "left", "single-click", "nokey"), "down1@40,50 up1@40,50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // An earlier case leaves the pointer at its own point, and the 0,0 row depends on starting
    // from 300,300.
    ASSERT_TRUE(platform::Move(300, 300));
    w.Clear();
    ClickNode node = Make(c.config);
    auto out = node.OnMessage({}, "{}");
    ASSERT_TRUE(out) << out.error().Message;
    EXPECT_TRUE(out->is_none());
    EXPECT_EQ(w.TraceUntilMark(), c.want);
  }
}

// The held button belongs to the display, not to a node, so a second node can release it. That
// node moves first, which is why the release is seen at 80,70 and not at 60,70.
TEST_F(ClickTest, APressDownStaysUntilALaterRelease) {
  ClickNode down = Make(Config("60", "70", "right", "press-down"));
  ClickNode up = Make(Config("80", "70", "right", "press-release"));
  ASSERT_TRUE(down.OnMessage({}, "{}"));
  EXPECT_EQ(w.TraceUntilMark(), "down3@60,70");
  w.Clear();
  ASSERT_TRUE(up.OnMessage({}, "{}"));
  EXPECT_EQ(w.TraceUntilMark(), "up3@80,70");
}

// The first row has both a bad button and an unreadable X; getting the button error shows that the
// button is checked first. The two -1 rows test each coordinate's sign separately.
TEST_F(ClickTest, FailsBeforePressingOrMovingAnything) {
  struct Case {
    std::string config;
    std::string_view msg;
    std::string code, message;
  } cases[] = {
      {R"({"InX":{"Name":"missing","Scope":"Message"},"OptButtonType":"middle","OptClickType":"single-click"})",
       "{}", "Core.Mouse.Click.ErrButtonType", "Invalid button type"},
      {Config("-1", "5", "left", "single-click"), "{}", "Core.Mouse.Click.ErrXY",
       "X and Y must be greater than zero"},
      {Config("5", "-1", "left", "single-click"), "{}", "Core.Mouse.Click.ErrXY",
       "X and Y must be greater than zero"},
      {Config("five", "5", "left", "single-click"), "{}", "Core.ErrValue", "Not a number"},
      {Config("5", "5", "left", "single-click"), "not json", "Core.Mouse.Click.ErrOnMessage",
       "Message parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    ClickNode node = Make(c.config);
    auto out = node.OnMessage({}, c.msg);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    EXPECT_EQ(out.error().Message, c.message);
  }
  // Checked once after the loop, so it covers every row: no event arrived and the pointer is still
  // where SetUp put it.
  EXPECT_EQ(w.TraceUntilMark(), "");
  EXPECT_EQ(*platform::GetMousePos(), (platform::MousePos{300, 300}));
}

// The 0,0 point avoids a move, and the trace shows the key going down and up with no button event
// between.
TEST_F(ClickTest, AnUnknownClickTypeReleasesTheModifierAndFails) {
  ClickNode node = Make(Config("0", "0", "left", "triple-click", "shift"));
  auto out = node.OnMessage({}, "{}");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Code, "Core.Mouse.Click.ErrClickType");
  EXPECT_EQ(out.error().Message, "Invalid click type");
  EXPECT_EQ(w.TraceUntilMark(), "+Shift_L -Shift_L");
}

// The bad button fails inside Work and is swallowed into an empty outcome, whereas a message that
// is an array fails the decode and is still reported.
TEST_F(ClickTest, ContinueOnErrorDropsFailuresAfterTheDecode) {
  auto rec = runtime::DecodeConfig<ClickConfig>(R"({"ContinueOnError":true,"OptButtonType":"x"})", "create");
  ASSERT_TRUE(rec);
  ClickNode node(*rec);
  auto out = node.OnMessage({}, "{}");
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->is_none());
  auto bad = node.OnMessage({}, "[]");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Code, "Core.Mouse.Click.ErrOnMessage");
}

// A number where text is expected is refused when the node is created, before any message arrives.
TEST(ClickFactoryTest, RefusesAConfigurationThatDoesNotDecode) {
  runtime::WorkerFactory<ClickNode> factory;
  auto r = factory.OnCreate({}, R"({"OptButtonType":1})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code, "Core.Mouse.Click.ErrOnCreate");
  EXPECT_EQ(r.error().Message, "Config parse error");
}

}  // namespace
}  // namespace kv::nodes::mouse

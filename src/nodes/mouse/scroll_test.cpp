// The scroll node against a real X server: the wheel buttons a window of the test's own receives.
#include "nodes/mouse/scroll.h"

#include <gtest/gtest.h>

#include "platform/input_test_window.h"
#include "platform/mouse.h"

namespace kv::nodes::mouse {
namespace {

using platform::testing::InputWindow;

// Runs scroll nodes on a real display and compares the wheel events a test window receives. Config
// builds the JSON, with the line count as a literal value and ContinueOnError as a switch; each
// test decodes it, makes a node and sends it one message. Successful scrolls are checked by their
// trace, failures by code and message and by an empty trace.
std::string Config(std::string_view lines, std::string_view direction, bool tolerant = false) {
  return R"({"InLineCount":{"Name":")" + std::string(lines) + R"(","Scope":"Custom"},"OptDirection":")" +
         std::string(direction) + R"(","ContinueOnError":)" + (tolerant ? "true" : "false") + "}";
}

// A line is one press and release of a wheel button, 4 for up and 5 for down. The sign is ignored,
// so -3 with "down" gives three pairs of button 5, and 0 succeeds without any event.
TEST(ScrollTest, ScrollsByTheMagnitudeInTheDirection) {
  struct Case {
    std::string config;
    std::string want;
  } cases[] = {
      {Config("-3", "down"), "down5@400,400 up5@400,400 down5@400,400 up5@400,400 down5@400,400 up5@400,400"},
      {Config("2", "up"), "down4@400,400 up4@400,400 down4@400,400 up4@400,400"},
      {Config("0", "up"), ""},
  };
  InputWindow w;
  ASSERT_TRUE(platform::Move(400, 400));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    w.Clear();
    auto rec = runtime::DecodeConfig<ScrollConfig>(c.config, "create");
    ASSERT_TRUE(rec);
    ScrollNode node(*rec);
    auto out = node.OnMessage({}, "{}");
    ASSERT_TRUE(out) << out.error().Message;
    EXPECT_TRUE(out->is_none());
    EXPECT_EQ(w.TraceUntilMark(), c.want);
  }
}

// "Up" shows that the direction is case-sensitive. The last two rows differ only in
// ContinueOnError and expect the same error, since a message that does not parse is reported
// either way.
TEST(ScrollTest, FailsWithoutScrolling) {
  struct Case {
    std::string config;
    std::string_view msg;
    std::string code, message;
  } cases[] = {
      {Config("3", "left"), "{}", "Core.Mouse.Scroll.ErrScrollType", "Invalid scroll type"},
      {Config("3", "Up"), "{}", "Core.Mouse.Scroll.ErrScrollType", "Invalid scroll type"},
      {Config("three", "up"), "{}", "Core.ErrValue", "Not a number"},
      {Config("3", "up"), "not json", "Core.Mouse.Scroll.OnMessage", "Message parse error"},
      {Config("3", "up", true), "not json", "Core.Mouse.Scroll.OnMessage", "Message parse error"},
  };
  InputWindow w;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    auto rec = runtime::DecodeConfig<ScrollConfig>(c.config, "create");
    ASSERT_TRUE(rec);
    ScrollNode node(*rec);
    auto out = node.OnMessage({}, c.msg);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, c.code);
    EXPECT_EQ(out.error().Message, c.message);
  }
  // With ContinueOnError the bad direction becomes an empty success.
  auto rec = runtime::DecodeConfig<ScrollConfig>(Config("3", "sideways", true), "create");
  ASSERT_TRUE(rec);
  ScrollNode tolerant(*rec);
  auto out = tolerant.OnMessage({}, "{}");
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->is_none());
  // One check for the tolerant node and all the rows above, as the window is never cleared in this
  // test.
  EXPECT_EQ(w.TraceUntilMark(), "");
}

// An array in place of the direction text is refused at creation, with a code separate from the
// one for messages.
TEST(ScrollFactoryTest, RefusesAConfigurationThatDoesNotDecode) {
  runtime::WorkerFactory<ScrollNode> factory;
  auto r = factory.OnCreate({}, R"({"OptDirection":["up"]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code, "Core.Mouse.Scroll.ErrOnCreate");
}

}  // namespace
}  // namespace kv::nodes::mouse

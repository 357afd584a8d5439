// The drag node against a real X server.
#include "nodes/mouse/drag.h"

#include <gtest/gtest.h>

#include "platform/input_test_window.h"
#include "platform/mouse.h"

namespace kv::nodes::mouse {
namespace {

using platform::testing::InputEvent;
using platform::testing::InputWindow;

// Runs drags on a real display and checks the button events, the end point and that the button was
// held on arrival. Each case starts from 100,100. The second row reads its offsets from the
// message, where 45.9 is cut to 45 and so ends at y 145, and its "middle" presses button 1.
TEST(DragTest, PressesDragsByTheOffsetAndReleasesThere) {
  struct Case {
    std::string_view config;
    std::string_view msg;
    std::string want;
    int to_x, to_y;
  } cases[] = {
      {R"({"InDeltaX":{"Name":"10","Scope":"Custom"},"InDeltaY":{"Name":"0","Scope":"Custom"},"OptButtonType":"left"})",
       "{}", "down1@100,100 up1@110,100", 110, 100},
      {R"({"InDeltaX":{"Name":"dx","Scope":"Message"},"InDeltaY":{"Name":"dy","Scope":"Message"},"OptButtonType":"middle"})",
       R"({"dx":-30,"dy":45.9})", "down1@100,100 up1@70,145", 70, 145},
      {R"({"InDeltaX":{"Name":"5","Scope":"Custom"},"InDeltaY":{"Name":"5","Scope":"Custom"},"OptButtonType":"right"})",
       "{}", "down3@100,100 up3@105,105", 105, 105},
  };
  InputWindow w;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config));
    ASSERT_TRUE(platform::Move(100, 100));
    // The move's own event may arrive late; waiting for it before Clear keeps it out of the drag's
    // events.
    ASSERT_TRUE(w.WaitFor(
        [](const InputEvent& e) { return e.kind == InputEvent::kMotion && e.x == 100 && e.y == 100; }));
    w.Clear();
    auto rec = runtime::DecodeConfig<DragConfig>(c.config, "create");
    ASSERT_TRUE(rec);
    DragNode node(*rec);
    auto out = node.OnMessage({}, c.msg);
    ASSERT_TRUE(out) << out.error().Message;
    EXPECT_TRUE(out->is_none());
    EXPECT_EQ(w.TraceUntilMark(), c.want);
    // The expected traces list no motion, so the raw events are searched. The flag stays false if
    // no motion reaches the target, and otherwise keeps the state of the last one that did.
    bool held = false;
    for (const auto& e : w.Events()) {
      if (e.kind == InputEvent::kMotion && e.x == c.to_x && e.y == c.to_y) held = e.button1() || e.button3();
    }
    EXPECT_TRUE(held) << "the move to the target carried no held button";
  }
}

// A missing message field gives the value reference's code, an unparsable message the node's own;
// the final empty trace covers both.
TEST(DragTest, AnUnreadableOffsetFailsWithoutPressing) {
  InputWindow w;
  auto rec = runtime::DecodeConfig<DragConfig>(
      R"({"InDeltaX":{"Name":"nope","Scope":"Message"},"InDeltaY":{"Name":"1","Scope":"Custom"}})", "create");
  ASSERT_TRUE(rec);
  DragNode node(*rec);
  auto out = node.OnMessage({}, "{}");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Code, "Core.ErrMsgObject");
  auto bad = node.OnMessage({}, "nope");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Code, "Core.Mouse.Drag.ErrOnMessage");
  EXPECT_EQ(w.TraceUntilMark(), "");
}

}  // namespace
}  // namespace kv::nodes::mouse

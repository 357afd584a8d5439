// The mouse operations against a real X server: the pointer read back with XQueryPointer and the button
// events seen by a window of the test's own.
#include "platform/mouse.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros would clash with its names.
#include <X11/Xlib.h>

#include <cstdlib>

#include "platform/input_test_window.h"
#include "platform/smooth_move.h"

namespace kv::platform {
namespace {

using testing::InputEvent;
using testing::InputWindow;

// Opens a connection of its own for the reading, so the position comes from the server and not
// from anything the mouse code holds. A missing display is recorded with EXPECT, since ASSERT
// cannot be used in a function that returns a value, and yields a default MousePos.
MousePos Pointer() {
  Display* d = XOpenDisplay(nullptr);
  EXPECT_NE(d, nullptr);
  if (!d) return {};
  Window root, child;
  int rx = 0, ry = 0, wx, wy;
  unsigned mask;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  XCloseDisplay(d);
  return {rx, ry};
}

struct Button {
  InputEvent::Kind kind;
  unsigned button;
  int x, y;
};

// The button events of the window, with positions.
std::vector<Button> Buttons(const InputWindow& w) {
  std::vector<Button> out;
  for (const auto& e : w.NonMotion()) {
    if (e.kind == InputEvent::kButtonDown || e.kind == InputEvent::kButtonUp) {
      out.push_back({e.kind, e.button, e.x, e.y});
    }
  }
  return out;
}

// A press of button 1 at 300,310 becomes "down1@300,310 ". The trailing blank belongs to the
// format, so a non-empty expected string must end with one; no events give an empty string.
std::string Show(const std::vector<Button>& bs) {
  std::string s;
  for (const auto& b : bs) {
    s += (b.kind == InputEvent::kButtonDown ? "down" : "up") + std::to_string(b.button) + "@" +
         std::to_string(b.x) + "," + std::to_string(b.y) + " ";
  }
  return s;
}

// Sends a center click as an end marker and waits until the window has seen its release.
void Mark(InputWindow& w) {
  // The click is sent after the events under test, so once its button 2 release has arrived they
  // have arrived too. Its down2 and up2 stay in the record and close the expected strings.
  ASSERT_TRUE(Click("center"));
  ASSERT_TRUE(
      w.WaitFor([](const InputEvent& e) { return e.kind == InputEvent::kButtonUp && e.button == 2; }));
}

// The screen is 1280 by 1024, so x 5000 is held to 1279 and x -20 to 0, while the other coordinate
// is kept as given.
TEST(MouseTest, MoveJumpsThePointerAndEndsAtTheScreenEdge) {
  struct Case {
    std::int64_t x, y;
    MousePos want;
  } cases[] = {{100, 200, {100, 200}},
               {0, 0, {0, 0}},
               {1279, 1023, {1279, 1023}},
               {5000, 7, {1279, 7}},
               {-20, 30, {0, 30}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    ASSERT_TRUE(Move(c.x, c.y));
    EXPECT_EQ(Pointer(), c.want);
    auto read = GetMousePos();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, c.want);
  }
}

// Button names are case-sensitive: "right" gives button 3, but "Right", like "middle" and the
// empty name, clicks button 1. A double click is two full press and release pairs.
TEST(MouseTest, ClicksTheNamedButtonWhereThePointerIs) {
  struct Case {
    std::string_view button;
    bool twice;
    std::string want;
  } cases[] = {
      {"left", false, "down1@300,310 up1@300,310 down2@300,310 up2@300,310 "},
      {"", false, "down1@300,310 up1@300,310 down2@300,310 up2@300,310 "},
      {"middle", false, "down1@300,310 up1@300,310 down2@300,310 up2@300,310 "},
      {"Right", false, "down1@300,310 up1@300,310 down2@300,310 up2@300,310 "},
      {"right", false, "down3@300,310 up3@300,310 down2@300,310 up2@300,310 "},
      {"right", true, "down3@300,310 up3@300,310 down3@300,310 up3@300,310 down2@300,310 up2@300,310 "},
      {"left", true, "down1@300,310 up1@300,310 down1@300,310 up1@300,310 down2@300,310 up2@300,310 "},
  };
  InputWindow w;
  ASSERT_TRUE(Move(300, 310));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + (c.twice ? " double" : ""));
    // Drops the events of the case before, its marker included, which would otherwise show up in
    // this case's string.
    w.Clear();
    ASSERT_TRUE(Click(c.button, c.twice));
    Mark(w);
    EXPECT_EQ(Show(Buttons(w)), c.want);
    EXPECT_EQ(Pointer(), (MousePos{300, 310}));  // a click never moves the pointer
  }
}

TEST(MouseTest, TogglePressesAndReleasesAndIgnoresOtherStates) {
  InputWindow w;
  ASSERT_TRUE(Move(50, 60));
  // The states "press" and "" succeed but send nothing: the expected string holds a single down3,
  // the one from "down".
  ASSERT_TRUE(MouseToggle("press", "right"));
  ASSERT_TRUE(MouseToggle("", "right"));
  ASSERT_TRUE(MouseToggle("down", "right"));
  ASSERT_TRUE(w.WaitFor([](const InputEvent& e) { return e.kind == InputEvent::kButtonDown; }));
  // Moving between press and release gives the two events different positions, so the string shows
  // where each was sent.
  ASSERT_TRUE(Move(70, 60));
  ASSERT_TRUE(MouseToggle("up", "right"));
  Mark(w);
  EXPECT_EQ(Show(Buttons(w)), "down3@50,60 up3@70,60 down2@70,60 up2@70,60 ");
}

// A line is one press of X button 4 (up) or 5 (down), and the sign is dropped: -3 "up" gives three
// presses of button 4. Only the low 32 bits count, so 0x100000002 gives two. "left" and "Up"
// succeed without an event, which leaves their button 0 uncompared.
TEST(MouseTest, ScrollsByTheMagnitudeOfTheLineCount) {
  struct Case {
    std::int64_t lines;
    std::string_view direction;
    unsigned button;
    int presses;
  } cases[] = {{3, "up", 4, 3}, {-3, "up", 4, 3},  {-2, "down", 5, 2}, {1, "down", 5, 1},
               {0, "up", 4, 0}, {3, "left", 0, 0}, {3, "Up", 0, 0},    {0x100000002, "down", 5, 2}};
  InputWindow w;
  ASSERT_TRUE(Move(400, 400));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lines) + " " + std::string(c.direction));
    w.Clear();
    ASSERT_TRUE(ScrollMouse(c.lines, c.direction));
    Mark(w);
    int presses = 0;
    for (const auto& b : Buttons(w)) {
      if (b.button == 2) continue;
      EXPECT_EQ(b.button, c.button);
      if (b.kind == InputEvent::kButtonDown) ++presses;
    }
    EXPECT_EQ(presses, c.presses);
  }
}

TEST(MouseTest, DragMovesWithTheHeldButton) {
  InputWindow w;
  ASSERT_TRUE(Move(100, 100));
  w.Clear();
  ASSERT_TRUE(MouseToggle("down", "left"));
  // Drag adds no button events of its own; the press and release in the expected string come from
  // the toggles around it.
  ASSERT_TRUE(Drag(110, 100, "left"));
  ASSERT_TRUE(MouseToggle("up", "left"));
  Mark(w);
  EXPECT_EQ(Show(Buttons(w)), "down1@100,100 up1@110,100 down2@110,100 up2@110,100 ");
  bool dragged = false;
  for (const auto& e : w.Events()) {
    // The motion that reaches the target must carry the held state of button 1. If none arrives
    // there, dragged stays false and the test fails.
    if (e.kind == InputEvent::kMotion && e.x == 110 && e.y == 100) dragged = e.button1();
  }
  EXPECT_TRUE(dragged);
}

TEST(MouseTest, MoveSmoothWalksToTheTargetInSmallSteps) {
  InputWindow w;
  ASSERT_TRUE(Move(100, 100));
  w.Clear();
  auto reached = MoveSmooth(400, 250);
  ASSERT_TRUE(reached);
  EXPECT_TRUE(*reached);
  MousePos at = Pointer();
  EXPECT_LE(CrudeDistance(static_cast<double>(at.x - 400), static_cast<double>(at.y - 250)), 1.0);
  // MoveSmooth may stop up to a distance of 1 from the target, so the wait is for the position
  // read back. Without it the loop below could walk an incomplete record.
  ASSERT_TRUE(w.WaitFor(
      [&](const InputEvent& e) { return e.kind == InputEvent::kMotion && e.x == at.x && e.y == at.y; }));
  MousePos prev{100, 100};
  int steps = 0;
  for (const auto& e : w.Events()) {
    if (e.kind != InputEvent::kMotion) continue;
    EXPECT_LE(std::abs(e.x - static_cast<int>(prev.x)), 2);
    EXPECT_LE(std::abs(e.y - static_cast<int>(prev.y)), 2);
    prev = {e.x, e.y};
    ++steps;
  }
  // Covering 300 pixels in x at no more than 2 a step takes about 150 steps, well above this
  // bound.
  EXPECT_GT(steps, 100);
}

TEST(MouseTest, MoveSmoothToItsOwnPlacePostsNothing) {
  InputWindow w;
  ASSERT_TRUE(Move(500, 500));
  // The motion of the set-up move must arrive before Clear, or it could come later and count as
  // one posted by MoveSmooth.
  ASSERT_TRUE(w.WaitFor(
      [](const InputEvent& e) { return e.kind == InputEvent::kMotion && e.x == 500 && e.y == 500; }));
  w.Clear();
  // A target 2 pixels away counts as reached too, without a move.
  for (MousePos to : {MousePos{500, 500}, MousePos{502, 500}}) {
    auto reached = MoveSmooth(to.x, to.y);
    ASSERT_TRUE(reached);
    EXPECT_TRUE(*reached);
  }
  Mark(w);
  for (const auto& e : w.Events()) EXPECT_NE(e.kind, InputEvent::kMotion) << e.Describe();
  EXPECT_EQ(Pointer(), (MousePos{500, 500}));
}

// Being stopped by the edge is not a failure: the call succeeds with the value false, and the
// pointer rests between x 1270 and 1279.
TEST(MouseTest, MoveSmoothStopsAtTheDisplayEdge) {
  ASSERT_TRUE(Move(1270, 500));
  auto reached = MoveSmooth(1400, 500);
  ASSERT_TRUE(reached);
  EXPECT_FALSE(*reached);
  MousePos at = Pointer();
  EXPECT_LT(at.x, 1280);
  EXPECT_GE(at.x, 1270);
}

TEST(MouseTest, MoveSmoothEndsWhenItsSleepIsCutShort) {
  ASSERT_TRUE(Move(100, 100));
  int sleeps = 0;
  // The sleep callback returns false on its fifth call. The count of exactly 5 shows that no sleep
  // follows, and at 2 pixels a step the pointer can be no further than x 110.
  auto reached = MoveSmooth(900, 900, 1.0, 3.0, 10, [&](std::chrono::nanoseconds) { return ++sleeps < 5; });
  ASSERT_TRUE(reached);
  EXPECT_FALSE(*reached);
  EXPECT_EQ(sleeps, 5);
  MousePos at = Pointer();
  EXPECT_LE(at.x, 100 + 2 * 5);
}

}  // namespace
}  // namespace kv::platform

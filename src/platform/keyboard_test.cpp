// The keyboard operations against a real X server: the key events seen by a focused window of the
// test's own, read back as the client reads them (keysym and modifier state).
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/input_test_window.h"

namespace kv::platform {
namespace {

using testing::InputEvent;
using testing::InputWindow;

// Sends real key events to a display and compares the trace that a focused window records. Each
// test has its own window, and KeysUntilMark taps a marker key and waits for its release, so the
// input before it has arrived when the trace is read. Looped cases that expect keys clear the
// window first, so each trace starts empty. One test measures a real sleep; the typing tests pass
// a sleeper that returns at once and only notes that it was called or for how long.
class KeyboardTest : public ::testing::Test {
 protected:
  InputWindow w;
};

// The flags reach the native routine as one mask, which has no order, so the order of modifiers in
// these traces does not come from the order of the arguments. Releases run in the reverse order of
// the presses.
TEST_F(KeyboardTest, TapsKeysWithTheirFlagsHeld) {
  // Declared outside the table because a lambda captures it by reference and runs later, in the
  // loop.
  const std::vector<std::string> three = {"shift", "control", "command"};
  struct Case {
    std::string name;
    std::function<std::string()> tap;
    std::string want;
  } cases[] = {
      {"a", [] { return KeyTap("a"); }, "+a -a"},
      {"a shift", [] { return KeyTap("a", "shift"); }, "+Shift_L +A(s) -A(s) -Shift_L"},
      {"enter shift", [] { return KeyTap("enter", "shift"); }, "+Shift_L +Return(s) -Return(s) -Shift_L"},
      {"a ctrl alt", [] { return KeyTap("a", "ctrl", "alt"); },
       "+Control_L +Alt_L +a(ca) -a(ca) -Alt_L -Control_L"},
      {"x list", [&] { return KeyTap("x", three); },
       "+Shift_L +Control_L +Super_L +X(scw) -X(scw) -Super_L -Control_L -Shift_L"},
      {"null first", [] { return KeyTap("a", "null", "bogus"); }, "+a -a"},
      {"none", [] { return KeyTap("1", "none"); }, "+1 -1"},
      {"pageup", [] { return KeyTap("pageup"); }, "+Prior -Prior"},
      {"delete ctrl alt", [] { return KeyTap("delete", "control", "alt"); },
       "+Control_L +Alt_L +Delete(ca) -Delete(ca) -Alt_L -Control_L"},
      {"f5", [] { return KeyTap("f5"); }, "+F5 -F5"},
      {"f20", [] { return KeyTap("f20"); }, "+F20 -F20"},
      {"num+", [] { return KeyTap("num+"); }, "+KP_Add -KP_Add"},
      {"space", [] { return KeyTap("space"); }, "+space -space"},
      {"printscreen", [] { return KeyTap("printscreen"); }, "+Print -Print"},
      {"tab char", [] { return KeyTap("\t"); }, "+Tab -Tab"},
      {"volume up", [] { return KeyTap("audio_vol_up"); }, "+XF86AudioRaiseVolume -XF86AudioRaiseVolume"},
      {"mute ignores flags", [] { return KeyTap("audio_mute", "shift"); }, "+XF86AudioMute -XF86AudioMute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.Clear();
    EXPECT_EQ(c.tap(), "");
    EXPECT_EQ(w.KeysUntilMark(), c.want);
  }
}

// Rows with more than one fault fix the order of the checks: "nokey" with "noflag" reports the
// flag, and adding the state "press" to them reports the state.
TEST_F(KeyboardTest, RefusesBadStatesFlagsAndKeysWithoutPressingAnything) {
  struct Case {
    std::string name;
    std::function<std::string()> call;
    std::string_view want;
  } cases[] = {
      {"upper case", [] { return KeyTap("A"); }, kInvalidKeyCode},
      {"shifted symbol", [] { return KeyTap("!"); }, kInvalidKeyCode},
      {"high byte", [] { return KeyTap("\xe9"); }, kInvalidKeyCode},
      {"no key here", [] { return KeyTap("f21"); }, kInvalidKeyCode},
      {"spaced name", [] { return KeyTap("page up"); }, kInvalidKeyCode},
      {"flags before key", [] { return KeyTap("nokey", "noflag"); }, kInvalidKeyFlag},
      {"empty list", [] { return KeyTap("a", std::vector<std::string>{}); }, kInvalidKeyFlag},
      {"bad in list",
       [] {
         // "shift" is valid and "enter" is a key but no flag, so this shows that one good name
         // does not let the list through.
         return KeyTap("a", std::vector<std::string>{"shift", "enter"});
       },
       kInvalidKeyFlag},
      {"empty flag", [] { return KeyTap("a", ""); }, kInvalidKeyFlag},
      {"second flag", [] { return KeyTap("a", "shift", "Alt"); }, kInvalidKeyFlag},
      {"toggle empty key", [] { return KeyToggle("", "down"); }, kInvalidKeyCode},
      {"toggle no state", [] { return KeyToggle("shift"); }, kInvalidKeyState},
      {"toggle state first", [] { return KeyToggle("nokey", "press", "noflag"); }, kInvalidKeyState},
      {"toggle empty flag", [] { return KeyToggle("a", "down", ""); }, kInvalidKeyFlag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.want);
  }
  // One trace after all the rows is enough: a key pressed by a refused call would show up here.
  EXPECT_EQ(w.KeysUntilMark(), "");
}

// A toggled key stays down between calls, so the plain tap of "a" arrives as "A" with shift held.
TEST_F(KeyboardTest, ToggleHoldsAKeyAcrossOtherInput) {
  EXPECT_EQ(KeyToggle("shift", "down"), "");
  EXPECT_EQ(KeyTap("a"), "");
  EXPECT_EQ(KeyToggle("shift", "up"), "");
  // The flag is held only around this one event: Control is released while "a" is still down, so
  // the later release of "a" carries no modifier.
  EXPECT_EQ(KeyToggle("a", "down", "control"), "");
  EXPECT_EQ(KeyToggle("a", "up"), "");
  EXPECT_EQ(w.KeysUntilMark(), "+Shift_L +A(s) -A(s) -Shift_L +Control_L +a(c) -Control_L -a");
}

TEST_F(KeyboardTest, TapSleepsItsDelayAfterTheKey) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(KeyTap("a", "shift", 250), "");
  // Only a lower bound is tested, since a busy machine can make the call take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
  EXPECT_EQ(w.KeysUntilMark(), "+Shift_L +A(s) -A(s) -Shift_L");
}

TEST_F(KeyboardTest, TypesCharactersByTheirUnicodeValue) {
  // B needs Shift on the layout; the euro sign and the emoji are on no key and get a spare keycode.
  ASSERT_TRUE(TypeStrDelay("aB\xe2\x82\xac\t\xf0\x9f\x98\x80 x\xc3\xa9", 0));
  // A character without a named keysym shows as 0x1000000 plus its code point: the euro sign,
  // U+20AC, gives 0x10020ac. The accented letter has a name, eacute.
  EXPECT_EQ(w.KeysUntilMark(),
            "+a -a +Shift_L +B(s) -B(s) -Shift_L +0x10020ac -0x10020ac +Tab -Tab +0x101f600 -0x101f600 "
            "+space -space +x -x +eacute -eacute");
}

// The expected base is 60000 / rate, so 150 gives 400 ms. The sleeper only records, so even the
// 60000 ms row finishes quickly.
TEST_F(KeyboardTest, TypesWithAPausePerCharacterFromTheRate) {
  struct Case {
    std::int64_t rate;
    double base_ms;
  } cases[] = {{60, 1000}, {1500, 40}, {150, 400}, {1, 60000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    w.Clear();
    std::vector<std::chrono::nanoseconds> pauses;
    ASSERT_TRUE(TypeStrDelay("ab", c.rate, [&](std::chrono::nanoseconds d) {
      pauses.push_back(d);
      return true;
    }));
    // Two characters give two pauses, because the last one is followed by a pause too.
    ASSERT_EQ(pauses.size(), 2u);
    for (auto d : pauses) {
      const double ms = std::chrono::duration<double, std::milli>(d).count();
      // The tolerance of 1e-6 ms is one nanosecond, which allows for the pause having been turned
      // into whole nanoseconds.
      EXPECT_GE(ms, c.base_ms - 1e-6);
      EXPECT_LT(ms, c.base_ms + 62.5);
    }
    EXPECT_EQ(w.KeysUntilMark(), "+a -a +b -b");
  }
}

TEST_F(KeyboardTest, TypingAtRateZeroNeverSleepsAndACutSleepEndsTheText) {
  int sleeps = 0;
  // The comma expression counts the call and then returns true, which would let typing go on.
  ASSERT_TRUE(TypeStrDelay("ab", 0, [&](std::chrono::nanoseconds) { return ++sleeps, true; }));
  EXPECT_EQ(sleeps, 0);
  // The rate must be above zero here, or the sleeper would not be called at all. Returning false
  // stops the text after its first pause.
  ASSERT_TRUE(TypeStrDelay("xyz", 600, [&](std::chrono::nanoseconds) { return ++sleeps, false; }));
  EXPECT_EQ(sleeps, 1);
  // Nothing is cleared between the two calls, so the trace holds both. "x" is there because a
  // character is posted before its pause.
  EXPECT_EQ(w.KeysUntilMark(), "+a -a +b -b +x -x");
}

}  // namespace
}  // namespace kv::platform

// Test support for the input layer: a window of the test's own on the private X display, covering the
// whole screen and holding the keyboard focus, that records the pointer and key events it receives.
// Not part of the robot.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv::platform::testing {

struct InputEvent {
  enum Kind { kKeyDown, kKeyUp, kButtonDown, kButtonUp, kMotion } kind;
  unsigned button = 0;       // pointer button (1 left, 2 center, 3 right, 4/5 wheel)
  std::uint64_t keysym = 0;  // the key's symbol as the client reads it (with the event's modifiers)
  unsigned state = 0;        // modifier and button mask at the event
  int x = 0, y = 0;          // pointer position in the window (= on the screen)

  bool shift() const;
  bool control() const;
  bool alt() const;
  bool super() const;
  bool button1() const;
  bool button3() const;
  std::string Describe() const;
};

class InputWindow {
 public:
  InputWindow();  // fails the current test (ADD_FAILURE) when the display cannot be used
  ~InputWindow();
  InputWindow(const InputWindow&) = delete;
  InputWindow& operator=(const InputWindow&) = delete;

  // Waits until an event satisfying pred has arrived (at most d); the events so far, in order, stay
  // available through Events().
  bool WaitFor(const std::function<bool(const InputEvent&)>& pred,
               std::chrono::milliseconds d = std::chrono::seconds(10));
  // Waits for the key release of keysym; convenient as an end marker after the input under test.
  bool WaitForKeyRelease(std::uint64_t keysym, std::chrono::milliseconds d = std::chrono::seconds(10));
  std::vector<InputEvent> Events() const { return events_; }
  // Events other than motion, in order.
  std::vector<InputEvent> NonMotion() const;
  void Clear() { events_.clear(); }

  // The key events so far as "+Shift_L +A(s) -A(s) -Shift_L": "+" a press, "-" a release, the keysym's
  // name (or 0x... for one without a name), and for keys other than modifier keys the modifiers held at
  // the event (s shift, c control, a alt, w super).
  std::string KeyTrace() const;
  // Taps z as an end marker, waits for its release and returns KeyTrace() without the marker.
  std::string KeysUntilMark();
  // Key and button events in order: keys as KeyTrace writes them, buttons as "down1@10,20" and
  // "up3@10,20" (button number, screen position).
  std::string Trace() const;
  // As KeysUntilMark, for Trace().
  std::string TraceUntilMark();

 private:
  void Drain();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<InputEvent> events_;
};

// Keysym values the tests use, without the X headers.
std::uint64_t KeySymOf(const char* name);

}  // namespace kv::platform::testing

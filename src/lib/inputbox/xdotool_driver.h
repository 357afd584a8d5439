// Test support: drives the real dialog windows on the test's private display with xdotool, as a user would
// (find the window, focus it, type, press keys). Not part of the robot.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialog.h"
#include "platform/linux/subprocess.h"

namespace kv::lib::inputbox::testing {

inline std::string Xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto r = platform::linux_impl::Run(args);
  if (!r) return {};
  std::string out = r->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Escapes a text for xdotool's --name / --classname regular expressions and anchors it.
inline std::string Exactly(const std::string& text) {
  std::string out = "^";
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out + "$";
}

// The id of the first visible window whose `by` ("--name" or "--classname") matches `regex`; waits up to
// 10 s for it to appear, "" when it does not.
inline std::string WaitWindow(const std::string& by, const std::string& regex) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::string out = Xdotool({"search", "--onlyvisible", by, regex});
    if (!out.empty()) return out.substr(0, out.find('\n'));
    if (std::chrono::steady_clock::now() > until) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Waits until no visible window matches any more (the dialog has gone).
inline bool WaitGone(const std::string& by, const std::string& regex) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Xdotool({"search", "--onlyvisible", by, regex}).empty()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Focuses the window, then types `text` (may be empty) and presses `keys` (xdotool key names).
inline void Answer(const std::string& window, const std::string& text, const std::vector<std::string>& keys) {
  Xdotool({"windowfocus", "--sync", window});
  if (!text.empty()) Xdotool({"type", "--delay", "10", text});
  for (const auto& k : keys) Xdotool({"key", k});
}

// Waits for the dialog window, then answers it with `text` and `keys`. Runs on its own thread while the
// dialog call blocks the test's thread; when no such window appears it closes every dialog, so the test
// fails at once instead of waiting for a user.
class Responder {
 public:
  Responder(std::string by, std::string regex, std::string text, std::vector<std::string> keys)
      : thread_([=, this] {
          window_ = WaitWindow(by, regex);
          if (window_.empty()) {
            platform::CloseAllDialogs();
            return;
          }
          name_ = Xdotool({"getwindowname", window_});
          Answer(window_, text, keys);
        }) {}
  ~Responder() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool Found() {
    Join();
    return !window_.empty();
  }
  // The window's title as the X server has it.
  std::string Name() {
    Join();
    return name_;
  }

 private:
  std::string window_;
  std::string name_;
  std::thread thread_;
};

}  // namespace kv::lib::inputbox::testing

// The input layer's connection to the X server: opened on first use (DISPLAY), checked for the XTest
// extension, and kept for the life of the process. Every use holds one lock, so the mouse and keyboard
// routines of several threads never interleave requests on it. A failed open is retried on the next use.
#pragma once

#include <X11/Xlib.h>

#include <mutex>

#include "platform/result.h"

namespace kv::platform::x11 {

// The open connection with its lock held for as long as the session lives.
class InputSession {
 public:
  Display* display() const { return display_; }

 private:
  friend Result<InputSession> OpenInputSession();
  InputSession(Display* d, std::unique_lock<std::mutex> lock) : display_(d), lock_(std::move(lock)) {}
  Display* display_;
  std::unique_lock<std::mutex> lock_;
};

// Fails with a text naming the display when it cannot be opened or lacks the XTest extension.
Result<InputSession> OpenInputSession();

}  // namespace kv::platform::x11

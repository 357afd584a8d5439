// A private X display for tests of the desktop layers: starts Xvfb on a free display number, points DISPLAY
// at it for the whole test binary, and stops it at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kv::platform::testing {

class XvfbEnvironment : public ::testing::Environment {
 public:
  // `screen` is Xvfb's screen geometry, "WIDTHxHEIGHTxDEPTH".
  explicit XvfbEnvironment(std::string screen = "1280x1024x24") : screen_(std::move(screen)) {}
  void SetUp() override;
  void TearDown() override;
  // The display name in use (":N"); empty before SetUp.
  static std::string Display();

 private:
  std::string screen_;
  int pid_ = -1;
};

}  // namespace kv::platform::testing

// The keyboard node tests type into a window of their own on a private X display.
#include <gtest/gtest.h>

#include "platform/testing/xvfb.h"

namespace {
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new kv::platform::testing::XvfbEnvironment);
}  // namespace

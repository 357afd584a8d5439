// The input tests run against a private X display of their own.
#include <gtest/gtest.h>

#include "platform/testing/xvfb.h"

namespace {
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new kv::platform::testing::XvfbEnvironment);
}  // namespace

// The hover node against a real X server: where the pointer ends.
#include "nodes/mouse/hover.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/mouse.h"

namespace kv::nodes::mouse {
namespace {

// Checks on a real display where the pointer ends after a jump or a smooth walk. The rows also
// cover conversion, with 12.7 cut to 12 and the text "34" read as 34, and clamping, with -5 and
// 9000 ending at 0 and 1023, which needs a display 1024 pixels high.
TEST(HoverTest, MovesThePointerAtOnceOrInAWalk) {
  struct Case {
    std::string_view config;
    std::string_view msg;
    platform::MousePos want;
  } cases[] = {
      {R"({"InX":{"Name":"640","Scope":"Custom"},"InY":{"Name":"480","Scope":"Custom"}})", "{}", {640, 480}},
      {R"({"InX":{"Name":"x","Scope":"Message"},"InY":{"Name":"y","Scope":"Message"}})",
       R"({"x":12.7,"y":"34"})",
       {12, 34}},
      {R"({"InX":{"Name":"-5","Scope":"Custom"},"InY":{"Name":"9000","Scope":"Custom"}})", "{}", {0, 1023}},
      {R"({"InX":{"Name":"300","Scope":"Custom"},"InY":{"Name":"200","Scope":"Custom"},"OptSmooth":true})",
       "{}",
       {300, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config));
    // A common start away from every target, so a node that moved nothing cannot pass on the
    // position left by the case before.
    ASSERT_TRUE(platform::Move(100, 100));
    auto rec = runtime::DecodeConfig<HoverConfig>(c.config, "create");
    ASSERT_TRUE(rec);
    HoverNode node(*rec);
    auto out = node.OnMessage({}, c.msg);
    ASSERT_TRUE(out) << out.error().Message;
    EXPECT_TRUE(out->is_none());
    auto at = platform::GetMousePos();
    ASSERT_TRUE(at);
    // A smooth walk ends within a crude distance of 1: up to 2 pixels short along one axis.
    EXPECT_LE(std::llabs(at->x - c.want.x), rec->OptSmooth ? 2 : 0);
    EXPECT_LE(std::llabs(at->y - c.want.y), rec->OptSmooth ? 2 : 0);
  }
}

// X is readable and Y is not, so a node that moved before reading both would be caught by the last
// check.
TEST(HoverTest, FailsWhenACoordinateCannotBeRead) {
  ASSERT_TRUE(platform::Move(100, 100));
  auto rec = runtime::DecodeConfig<HoverConfig>(
      R"({"InX":{"Name":"1","Scope":"Custom"},"InY":{"Name":"y","Scope":"Message"}})", "create");
  ASSERT_TRUE(rec);
  HoverNode node(*rec);
  auto out = node.OnMessage({}, "{}");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Code, "Core.ErrMsgObject");
  // An empty message is not valid JSON, so it fails in the decode, with the node's own code
  // instead of the value reference's.
  auto bad = node.OnMessage({}, "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Code, "Core.Mouse.Hover.ErrOnMessage");
  EXPECT_EQ(*platform::GetMousePos(), (platform::MousePos{100, 100}));
}

// Text is not accepted for the boolean, and the refusal comes at creation.
TEST(HoverFactoryTest, RefusesAConfigurationThatDoesNotDecode) {
  runtime::WorkerFactory<HoverNode> factory;
  auto r = factory.OnCreate({}, R"({"OptSmooth":"yes"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code, "Core.Mouse.Hover.ErrOnCreate");
}

}  // namespace
}  // namespace kv::nodes::mouse

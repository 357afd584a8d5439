// The acting image nodes end to end on a private display: pictures drawn into windows of the test's own
// are found, and the clicks, key presses and clipboard changes the nodes make are read back from a
// recording window laid over the whole screen. That window has no background of its own, so the screen
// keeps showing the pictures beneath it while it receives the pointer and keyboard events.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "nodes/image/actions.h"
#include "nodes/image/click.h"
#include "nodes/image/click_type.h"
#include "nodes/image/select_copy.h"
#include "nodes/image/test_support.h"
#include "platform/clipboard.h"
#include "platform/home.h"
#include "platform/input_test_window.h"
#include "platform/mouse.h"
#include "platform/testing/xvfb.h"
#include "runtime/runstate.h"

namespace kv::nodes::image {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using lib::desktopkit::testing::Base64Png;
using lib::desktopkit::testing::Logo;
using lib::desktopkit::testing::Place;
using lib::desktopkit::testing::Scaled;
using lib::desktopkit::testing::Scene;
using platform::testing::InputEvent;
using platform::testing::InputWindow;

// The backdrop is shown once for the whole suite and shared by its tests through a static pointer,
// so no test may hide or delete it. The display comes up earlier, in the global environment
// registered in main, and goes down after the last suite, so the backdrop lives strictly inside
// the display's lifetime.
class ActTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { backdrop_ = ShowBackdrop().release(); }
  // SetUpTestSuite released the smart pointer, so ownership sits in the static and this delete is
  // what ends the backdrop. Resetting to null keeps a stale pointer from surviving if the suite is
  // set up again.
  static void TearDownTestSuite() {
    delete backdrop_;
    backdrop_ = nullptr;
  }
  static platform::testing::ShownPicture* backdrop_;
};
platform::testing::ShownPicture* ActTest::backdrop_ = nullptr;

// rfind with position 0 can match only at the very start, so this is a prefix test that does not
// scan the rest of the string. An empty prefix matches everything.
bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// A failed read is recorded with EXPECT and not ASSERT, because ASSERT cannot be used in a
// function that returns a value. The fallback of -1,-1 equals none of the positions the tests
// expect, so the comparison at the caller fails as well.
platform::MousePos Pointer() {
  auto pos = platform::GetMousePos();
  EXPECT_TRUE(pos) << pos.error().text;
  return pos ? *pos : platform::MousePos{-1, -1};
}

// Builds one mouse entry in the form the recording window writes it; At("down1", 243, 122) gives
// "down1@243,122". Full traces are such entries joined by single spaces.
std::string At(const std::string& what, int x, int y) {
  return what + "@" + std::to_string(x) + "," + std::to_string(y);
}

// Waits until the screen shows nothing but the backdrop (pictures of earlier tests gone).
void ExpectBareScreen() {
  // The tests that expect a missing image call this before they open their recording window.
  // Without the wait, a picture of the preceding test could still be visible and be found.
  EXPECT_TRUE(platform::testing::WaitUntilShown(lib::desktopkit::testing::ToRgba(Backdrop()), 0, 0));
}

// The fallback text differs from the empty string on purpose: several tests expect an empty
// clipboard, and a failed read must not pass for one.
std::string Clip() {
  auto text = platform::ReadAll();
  EXPECT_TRUE(text) << text.error().text;
  return text ? *text : "<unreadable>";
}

// ---- image-click ----

nlohmann::json ClickConfig(nlohmann::json extra = nlohmann::json::object()) {
  // A complete configuration that works as it stands; a case names only the keys it changes, and
  // update() replaces those and keeps the rest.
  nlohmann::json c = {{"guid", "click1"},
                      {"name", "click"},
                      {"DeltaX", 10},
                      {"DeltaY", 5},
                      {"Image", Base64Png(Logo(40, 32))},
                      {"OptConfidence", 0.9},
                      {"OptButtonType", "left"},
                      {"OptClickType", "single-click"},
                      {"OptKeyModifier", "none"}};
  // A case that writes {} for its extra settings gets a JSON null and not an empty object. Calling
  // update() with null would throw, so the check makes null mean no changes.
  if (extra.is_object()) c.update(extra);
  return c;
}

// The logo's corner is shown at (233, 117) and the offsets are 10 and 5, so each click has to land
// at (243, 122). The offset therefore counts from the corner of the match and not from its centre.
TEST_F(ActTest, ClickActsAtTheOffsetFromTheMatch) {
  auto shown = ShowAt(Logo(40, 32), 233, 117);
  InputWindow w;
  const int x = 243, y = 122;
  struct Case {
    const char* name;
    nlohmann::json extra;
    std::string want;  // the window's trace
  } cases[] = {
      {"single left", {}, At("down1", x, y) + " " + At("up1", x, y)},
      {"double right",
       {{"OptButtonType", "right"}, {"OptClickType", "double-click"}},
       At("down3", x, y) + " " + At("up3", x, y) + " " + At("down3", x, y) + " " + At("up3", x, y)},
      {"shift held around the click",
       {{"OptKeyModifier", "shift"}},
       "+Shift_L " + At("down1", x, y) + " " + At("up1", x, y) + " -Shift_L"},
      {"an unknown button is the left one",
       {{"OptButtonType", "middle"}},
       At("down1", x, y) + " " + At("up1", x, y)},
      {"a modifier that names no key presses nothing",
       {{"OptKeyModifier", "hyper"}},
       At("down1", x, y) + " " + At("up1", x, y)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parks the pointer away from the target, so that the position check below proves that this
    // case moved it and does not just see where the previous case left it.
    ASSERT_TRUE(platform::Move(5, 5));
    w.Clear();
    auto node = MakeNode<ClickNode, ClickNodeConfig>(ClickConfig(c.extra));
    EXPECT_EQ(Summary(node->OnMessage({}, R"({"id":"c"})")), "none");
    EXPECT_EQ(Pointer(), (platform::MousePos{x, y}));
    // Compares the complete trace, so an extra press, a missing release or a modifier let go too
    // early fails the case just as a wrong position does.
    EXPECT_EQ(w.TraceUntilMark(), c.want);
  }

  // A press and a later release, each by its own message.
  w.Clear();
  // Here "center" is the name that yields button 2, while "middle" fell back to the left button in
  // the table above. The first node leaves the button held down, so the second message has to
  // follow for the display to be back in its normal state.
  auto down = MakeNode<ClickNode, ClickNodeConfig>(
      ClickConfig({{"OptButtonType", "center"}, {"OptClickType", "down-click"}}));
  auto up = MakeNode<ClickNode, ClickNodeConfig>(
      ClickConfig({{"OptButtonType", "center"}, {"OptClickType", "press-release"}}));
  EXPECT_EQ(Summary(down->OnMessage({}, "{}")), "none");
  EXPECT_EQ(Summary(up->OnMessage({}, "{}")), "none");
  EXPECT_EQ(w.TraceUntilMark(), At("down2", x, y) + " " + At("up2", x, y));

  // An unknown click type moves the pointer and releases the modifier, but touches no button.
  ASSERT_TRUE(platform::Move(5, 5));
  // Drops the events recorded so far, so that the trace below belongs to the unknown click type
  // alone.
  w.Clear();
  auto odd = MakeNode<ClickNode, ClickNodeConfig>(
      ClickConfig({{"OptClickType", "triple"}, {"OptKeyModifier", "shift"}}));
  EXPECT_EQ(Summary(odd->OnMessage({}, "{}")), "Core.Image.Click.ErrClickType|Unknown click type");
  EXPECT_EQ(Pointer(), (platform::MousePos{x, y}));
  // The shift key goes down and comes up again although the node reports an error; a modifier left
  // pressed would alter the input of the tests that follow.
  EXPECT_EQ(w.TraceUntilMark(), "+Shift_L -Shift_L");
}

// Shows that the offsets are given in template pixels and are scaled with the match. At half
// scale, 40 and 10 become 20 and 5, and from the corner (150, 90) that gives (170, 95).
TEST_F(ActTest, ClickOffsetsFollowTheScaleTheImageWasFoundAt) {
  // The template is twice the size of what the screen shows: found at half scale, DeltaX 40 is 20 pixels.
  auto shown = ShowAt(Scaled(Logo(80, 64), 0.5), 150, 90);
  InputWindow w;
  auto node = MakeNode<ClickNode, ClickNodeConfig>(ClickConfig(
      {{"Image", Base64Png(Logo(80, 64))}, {"DeltaX", 40}, {"DeltaY", 10}, {"OptConfidence", 0.8}}));
  EXPECT_EQ(Summary(node->OnMessage({}, "{}")), "none");
  EXPECT_EQ(Pointer(), (platform::MousePos{170, 95}));
  EXPECT_EQ(w.TraceUntilMark(), At("down1", 170, 95) + " " + At("up1", 170, 95));
}

// In the case names, "kept" means the error is reported even with ContinueOnError set, and
// "dropped" means that setting turns it into an empty result. Faults in the message and in the
// confidence range are kept; an image that is not found is dropped.
TEST_F(ActTest, ClickFailures) {
  // The message goes on with the score that was reached, which depends on the screen, so the cases
  // compare a prefix. The case with the unreadable image can name its score exactly, since there
  // it is 0.
  const std::string kLow = "Core.Image.Click.ErrConfidence|Max confidence of ";
  struct Case {
    const char* name;
    nlohmann::json extra;
    const char* msg;
    std::string want;  // a prefix of Summary
  } cases[] = {
      {"not JSON, kept",
       {{"ContinueOnError", true}},
       "[1]",
       "Core.Image.Click.OnMessage|Message parse error"},
      {"range, kept",
       {{"OptConfidence", 1.5}, {"ContinueOnError", true}},
       "{}",
       "Core.Image.Click.ErrOnMessage|The confidence should be in 0.00 - 1.00 range"},
      {"image absent from the screen", {}, "{}", kLow},
      {"absent, dropped", {{"ContinueOnError", true}}, "{}", "none"},
      {"empty image", {{"Image", ""}}, "{}", "Core.Image.Click.ErrImage|Empty image"},
      {"unreadable image scores 0", {{"Image", "AAAA"}}, "{}", kLow + "0.000000 is too low."},
  };
  // Has to come before the recording window is opened, and before any node looks for the logo that
  // other tests put on the screen.
  ExpectBareScreen();
  InputWindow w;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = MakeNode<ClickNode, ClickNodeConfig>(ClickConfig(c.extra));
    std::string got = Summary(node->OnMessage({}, c.msg));
    EXPECT_TRUE(StartsWith(got, c.want)) << got;
  }
  // The trace was not cleared between the cases, so one check at the end covers them all.
  EXPECT_EQ(w.TraceUntilMark(), "");  // nothing was clicked

  // Goes through the factory because a configuration of the wrong type is rejected at creation,
  // before there is a node that could take a message.
  runtime::WorkerFactory<ClickNode> factory;
  auto created = factory.OnCreate({}, R"({"guid":"c","DeltaX":"ten"})");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Code, "Core.Image.Click.ErrOnCreate");
  EXPECT_TRUE(StartsWith(created.error().Message, "Config parse error: ")) << created.error().Message;
  // The size check demands that some detail follows the fixed prefix without tying the test to the
  // wording of the JSON parser.
  EXPECT_GT(created.error().Message.size(), std::string("Config parse error: ").size());
}

// ---- the region nodes ----

// A 200 x 100 reference screenshot: the logo (the anchor, 10 %, 20 %, 20 %, 32 %: pixels 20..60 x
// 20..52) and fields to act on, placed relative to it.
cv::Mat Reference() {
  // Anchor() and Target() describe this picture in percent of 200 x 100, so its size and the
  // logo's place cannot change without them. For example, X 10 there means pixel 20 here, and
  // Height 32 means 32 pixels.
  cv::Mat ref = Scene(200, 100);
  Place(ref, Logo(40, 32), 20, 20);
  return ref;
}

// Its Guid is what a target's Parent refers to. The label defaults to "logo", and a second anchor
// given the same label takes over the first one's position.
nlohmann::json Anchor(const std::string& guid = "a1", const std::string& label = "logo") {
  return {{"X", 10}, {"Y", 20}, {"Width", 20}, {"Height", 32}, {"Guid", guid}, {"Data", {{"Label", label}}}};
}

// The percentages are of the whole reference and not of the anchor; 30 by 30 percent makes a field
// of 60 x 30 pixels. Properties is handed over as JSON text and not as a nested object, hence the
// dump(). A target at (50, 50) gets the guid "t50_50".
nlohmann::json Target(float x, float y, const std::string& ns,
                      nlohmann::json props = nlohmann::json::object(), const std::string& parent = "a1") {
  return {
      {"X", x},
      {"Y", y},
      {"Width", 30},
      {"Height", 30},
      {"Guid", "t" + std::to_string(static_cast<int>(x)) + "_" + std::to_string(static_cast<int>(y))},
      {"Data", {{"Label", "field"}, {"Parent", parent}, {"Namespace", ns}, {"Properties", props.dump()}}}};
}

// The keys are lower case, "scope" and "name", because the image-actions steps look them up by
// exactly these names in a target's properties.
nlohmann::json Ref(const std::string& name, const std::string& scope = "Message") {
  return {{"scope", scope}, {"name", name}};
}

// Where the reference is shown, and the points of a target at (50 %, 50 %): its corner lies 80 and 30
// pixels from the anchor's, which is 20 pixels into the picture in both directions.
constexpr int kShowX = 120, kShowY = 90;
// 50 percent of 200 x 100 is (100, 50), and added to where the picture is shown this gives the
// screen point (220, 140).
constexpr int kCornerX = kShowX + 100, kCornerY = kShowY + 50;
// The click-type and select-copy nodes act at this point, (227, 147): the inset is 7.5 cut down to
// 7.
constexpr int kQuarterX = kCornerX + 7, kQuarterY = kCornerY + 7;  // a quarter of 30 (percent) as pixels
// The image-actions steps use a fixed inset of 16 pixels from the corner, which gives (236, 156).
// The two points must stay different, or a test could not tell which rule a node followed.
constexpr int kFixedX = kCornerX + 16, kFixedY = kCornerY + 16;

nlohmann::json ClickTypeConfig(nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json c = {{"guid", "ct1"},
                      {"name", "click-type"},
                      {"InText", Var("t")},
                      {"Image", Base64Png(Reference())},
                      {"Regions", nlohmann::json::array({Anchor(), Target(50, 50, "Core.Image.ClickType")})},
                      {"OptConfidence", 0.9},
                      {"OptCpm", 0},
                      {"OptClearText", false},
                      {"OptEnter", false}};
  if (extra.is_object()) c.update(extra);
  return c;
}

// In the trace, + and - are a key going down and up, and (s) or (c) after a key says that shift or
// control was held. "Hi 5" therefore starts with Shift around the H, while the space and the 5
// need no modifier.
TEST_F(ActTest, ClickTypeClicksIntoTheTargetAndTypes) {
  auto shown = ShowAt(Reference(), kShowX, kShowY);
  InputWindow w;
  const std::string click = At("down1", kQuarterX, kQuarterY) + " " + At("up1", kQuarterX, kQuarterY);
  struct Case {
    const char* name;
    nlohmann::json extra;
    std::string msg;
    std::string want_out;
    // The two cases with a bad rate expect just the click: the rate is checked after the field was
    // clicked but before any key, so even the Enter that one of them asks for is not pressed.
    std::string want_trace;
  } cases[] = {
      {"types",
       {},
       R"({"t":"Hi 5"})",
       "none",
       click + " +Shift_L +H(s) -H(s) -Shift_L +i -i +space -space +5 -5"},
      {"clears first and presses Enter",
       {{"OptClearText", true}, {"OptEnter", true}, {"OptCpm", 600}},
       R"({"t":"ok"})",
       "none",
       click + " +Control_L +a(c) -a(c) -Control_L +o -o +k -k +Return -Return"},
      {"empty text with Enter", {{"OptEnter", true}}, R"({"t":""})", "none", click + " +Return -Return"},
      {"a rate above 1000 fails after the click",
       {{"OptCpm", 2000}, {"OptEnter", true}},
       R"({"t":"no"})",
       "Core.Image.ClickType.TypeText|CPM must be a positive number between 0 and 1000",
       click},
      {"a negative rate too",
       {{"OptCpm", -1}},
       R"({"t":"no"})",
       "Core.Image.ClickType.TypeText|CPM must be a positive number between 0 and 1000",
       click},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fills the clipboard first, so that finding it empty at the end shows that the node cleared
    // it and not that it happened to be empty.
    ASSERT_TRUE(platform::WriteAll("left over"));
    w.Clear();
    auto node = MakeNode<ClickTypeNode, ClickTypeNodeConfig>(ClickTypeConfig(c.extra));
    EXPECT_EQ(Summary(node->OnMessage({}, c.msg)), c.want_out);
    EXPECT_EQ(Pointer(), (platform::MousePos{kQuarterX, kQuarterY}));
    EXPECT_EQ(w.TraceUntilMark(), c.want_trace);
    EXPECT_EQ(Clip(), "");  // emptied before the click
  }
}

// Interrupts a node in the middle of its text and checks that neither the remaining characters nor
// the Enter key follow.
TEST_F(ActTest, ClickTypeStopsTypingWhenTheFlowStops) {
  auto shown = ShowAt(Reference(), kShowX, kShowY);
  InputWindow w;
  // 60 characters a minute: a pause of about a second after each character.
  auto node =
      MakeNode<ClickTypeNode, ClickTypeNodeConfig>(ClickTypeConfig({{"OptCpm", 60}, {"OptEnter", true}}));
  // A placeholder that the thread overwrites. It is written there without a lock, so it may be
  // read here only after the join.
  runtime::Outcome<runtime::Output> out = runtime::Output::None();
  std::thread run([&] {
    runtime::WaitScope scope;  // an interrupt before the pause begins ends it too
    out = node->OnMessage({}, R"({"t":"abc"})");
  });
  // Waiting for the release of the first key puts the interrupt into the pause after "a". Sent
  // sooner, it could cut off that character too; sent a second later, "b" would already be in the
  // trace.
  EXPECT_TRUE(w.WaitForKeyRelease(platform::testing::KeySymOf("a")));
  runtime::InterruptWaits();
  run.join();
  // An interrupted text is reported as an error and not as success, so the flow cannot take a
  // half-filled field for a complete one.
  EXPECT_EQ(Summary(out), "Core.Image.ClickType.TypeText|Typing stopped");
  EXPECT_EQ(w.TraceUntilMark(),
            At("down1", kQuarterX, kQuarterY) + " " + At("up1", kQuarterX, kQuarterY) + " +a -a");
}

TEST_F(ActTest, ClickTypeFailures) {
  // The target names a parent that is not in the list, so it belongs to no anchor and the node has
  // nothing to act on.
  nlohmann::json orphan =
      nlohmann::json::array({Anchor(), Target(50, 50, "Core.Image.ClickType", {}, "elsewhere")});
  struct Case {
    const char* name;
    nlohmann::json extra;
    std::string msg;
    // The three bad images fail for different reasons: nothing there, text that is not base64, and
    // valid base64 whose bytes are no picture. The failing text reference is expected although the
    // anchor is missing from the screen as well, so the reference must be resolved before the
    // search.
    std::string want;  // prefix
  } cases[] = {
      {"not JSON, kept",
       {{"ContinueOnError", true}},
       "nope",
       "Core.Image.ClickType.OnMessage|Message parse error"},
      {"range, kept",
       {{"OptConfidence", -0.5}, {"ContinueOnError", true}},
       "{}",
       "Core.Image.ClickType.ErrOnMessage|The confidence should be in 0.00 - 1.00 range"},
      {"text reference fails",
       {{"InText", Var("nope", "Global")}},
       "{}",
       "Core.ErrVariable|Variable (nope) does not exist"},
      {"empty image", {{"Image", ""}}, R"({"t":"x"})", "Core.Image.ClickType.ErrImage|Empty image"},
      {"bad base64",
       {{"Image", "!!"}},
       R"({"t":"x"})",
       "Core.Image.ClickType.ErrImage|Image b64 decode error"},
      {"not an image",
       {{"Image", "AAAA"}},
       R"({"t":"x"})",
       "Core.Image.ClickType.ErrImage|Image decode error"},
      {"anchor not on the screen",
       {},
       R"({"t":"x"})",
       "Core.Image.ClickType.ErrFindAnchor|Find anchor error"},
      {"anchor failure dropped", {{"ContinueOnError", true}}, R"({"t":"x"})", "none"},
      {"no target is a fault, also with ContinueOnError",
       {{"Regions", orphan}, {"ContinueOnError", true}},
       R"({"t":"x"})",
       "Core.ErrInternal|"},
  };
  // The anchor cases rely on the logo being absent; a leftover picture would turn them into real
  // clicks.
  ExpectBareScreen();
  InputWindow w;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = MakeNode<ClickTypeNode, ClickTypeNodeConfig>(ClickTypeConfig(c.extra));
    std::string got = Summary(node->OnMessage({}, c.msg));
    EXPECT_TRUE(StartsWith(got, c.want)) << got;
  }
  // None of the failures may leave a click or key press behind, since each is expected before the
  // node reaches the field.
  EXPECT_EQ(w.TraceUntilMark(), "");
}

// The region is the same as for click-type but carries this node's own namespace, and the copied
// text goes into the message field "copied".
nlohmann::json SelectCopyConfig(nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json c = {{"guid", "sc1"},
                      {"name", "select-copy"},
                      {"Image", Base64Png(Reference())},
                      {"Regions", nlohmann::json::array({Anchor(), Target(50, 50, "Core.Image.SelectCopy")})},
                      {"OutText", Var("copied")},
                      {"OptConfidence", 0.9}};
  if (extra.is_object()) c.update(extra);
  return c;
}

// Runs the node on a thread of its own while the window plays the application under the pointer: on a
// press of the left button at `at` it puts `copy` on the clipboard (nothing for the empty text).
runtime::Outcome<runtime::Output> RunWithApplication(InputWindow& w, runtime::Node& node,
                                                     const std::string& msg, int x, int y,
                                                     const std::string& copy) {
  runtime::Outcome<runtime::Output> out = runtime::Output::None();
  // The node blocks inside OnMessage while it clicks and copies, so it needs its own thread; this
  // one must stay free to answer the click.
  std::thread run([&] { out = node.OnMessage({}, msg); });
  if (!copy.empty()) {
    // The text is written only after the press, because the node empties the clipboard first and
    // text put there sooner would be wiped. Comparing the position too lets the helper pass over
    // clicks of other steps, such as the one at (216, 166) in the image-actions test.
    bool pressed = w.WaitFor([&](const InputEvent& e) {
      return e.kind == InputEvent::kButtonDown && e.button == 1 && e.x == x && e.y == y;
    });
    EXPECT_TRUE(pressed) << "no click at " << x << "," << y;
    if (pressed) {
      EXPECT_TRUE(platform::WriteAll(copy));
    }
  }
  // Reached even if no press was seen, which is why the checks above are EXPECT: returning early
  // with the thread still joinable would end the whole program.
  run.join();
  return out;
}

// The window only records Ctrl+A and Ctrl+C and copies nothing itself; what arrives on the
// clipboard comes from RunWithApplication. The non-ASCII character in the first case shows that
// UTF-8 text gets through unchanged.
TEST_F(ActTest, SelectCopyStoresWhatTheApplicationCopied) {
  auto shown = ShowAt(Reference(), kShowX, kShowY);
  InputWindow w;
  const std::string trace = At("down1", kQuarterX, kQuarterY) + " " + At("up1", kQuarterX, kQuarterY) +
                            " +Control_L +a(c) -a(c) -Control_L +Control_L +c(c) -c(c) -Control_L";
  struct Case {
    const char* name;
    std::string copy;
  } cases[] = {{"copied", "Total: 42 \xe2\x82\xac"}, {"nothing copied", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::WriteAll("left over"));
    w.Clear();
    auto node = MakeNode<SelectCopyNode, SelectCopyNodeConfig>(SelectCopyConfig());
    auto out = RunWithApplication(w, *node, R"({"id":"s","keep":true})", kQuarterX, kQuarterY, c.copy);
    ASSERT_TRUE(out) << out.error().Code << " " << out.error().Message;
    auto msg = nlohmann::json::parse(std::get<std::string>(out->value));
    // With nothing copied the field is set to the empty text and the node still succeeds. "left
    // over" must not show up, for it would be stale content passed off as a copy.
    EXPECT_EQ(msg["copied"], c.copy);
    EXPECT_EQ(msg["keep"], true);
    EXPECT_EQ(w.TraceUntilMark(), trace);
    EXPECT_EQ(Clip(), c.copy);
  }
}

// The codes are not the same as for the other nodes: a message that does not parse gives
// ErrOnMessage here and OnMessage for click and click-type, and a bad range gives ErrConfidence.
// An empty image can be dropped with ContinueOnError here, while image-actions keeps it.
TEST_F(ActTest, SelectCopyFailures) {
  struct Case {
    const char* name;
    nlohmann::json extra;
    std::string msg;
    std::string want;  // prefix
  } cases[] = {
      {"not JSON, kept",
       {{"ContinueOnError", true}},
       "nope",
       "Core.Image.SelectCopy.ErrOnMessage|Message parse error"},
      {"range, kept",
       {{"OptConfidence", 3}, {"ContinueOnError", true}},
       "{}",
       "Core.Image.SelectCopy.ErrConfidence|The confidence should be in 0.00 - 1.00 range"},
      {"empty image", {{"Image", ""}}, "{}", "Core.Image.SelectCopy.ErrImage|Empty image"},
      {"empty image dropped", {{"Image", ""}, {"ContinueOnError", true}}, "{}", "none"},
      {"bad base64", {{"Image", "!!"}}, "{}", "Core.Image.SelectCopy.ErrImage|Image b64 decode error"},
      {"anchor not on the screen", {}, "{}", "Core.Image.SelectCopy.ErrFindAnchor|Find anchor error"},
  };
  ExpectBareScreen();
  InputWindow w;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = MakeNode<SelectCopyNode, SelectCopyNodeConfig>(SelectCopyConfig(c.extra));
    std::string got = Summary(node->OnMessage({}, c.msg));
    EXPECT_TRUE(StartsWith(got, c.want)) << got;
  }
  EXPECT_EQ(w.TraceUntilMark(), "");

  // These configurations are refused at creation. Regions without a target, or with a target whose
  // parent "a2" is not in the list, count as having no target; a text where a number belongs is a
  // parse error.
  struct Create {
    const char* name;
    nlohmann::json config;
    std::string want;
  } creates[] = {
      {"no target", SelectCopyConfig({{"Regions", nlohmann::json::array({Anchor()})}}),
       "Core.Image.SelectCopy.ErrNoTarget|No target selected"},
      {"a target of no anchor",
       SelectCopyConfig({{"Regions", nlohmann::json::array({Anchor(), Target(5, 5, "x", {}, "a2")})}}),
       "Core.Image.SelectCopy.ErrNoTarget|No target selected"},
      {"X as text", SelectCopyConfig({{"Regions", nlohmann::json::array({{{"X", "10"}}})}}),
       "Core.Image.SelectCopy.ErrOnCreate|Config parse error"},
  };
  runtime::WorkerFactory<SelectCopyNode> factory;
  for (const Create& c : creates) {
    SCOPED_TRACE(c.name);
    auto created = factory.OnCreate({}, c.config.dump());
    ASSERT_FALSE(created);
    // Compares code and message in full, unlike the prefix checks above.
    EXPECT_EQ(created.error().Code + "|" + created.error().Message, c.want);
  }
}

// ---- image-actions ----

nlohmann::json ActionsConfig(nlohmann::json regions, nlohmann::json extra = nlohmann::json::object()) {
  // The regions are a required argument because the steps of this node are its targets; there is
  // no sensible default.
  nlohmann::json c = {{"guid", "ia1"},
                      {"name", "actions"},
                      {"Image", Base64Png(Reference())},
                      {"Regions", regions},
                      {"OptConfidence", 0.9}};
  if (extra.is_object()) c.update(extra);
  return c;
}

// The property names begin with a lower-case "opt", unlike the node settings that begin with
// "Opt". The click step demands all three, so leaving one out is a fault and not a default.
nlohmann::json ClickProps(const std::string& type = "single-click") {
  return {{"optButtonType", "left"}, {"optClickType", type}, {"optKeyModifier", "none"}};
}

// The rate 0.9 is cut to the whole number 0 before typing, so it also covers a fraction.
// optConfidence has to be present as a number for the step to run.
nlohmann::json TypeProps(const std::string& name = "t") {
  return {{"inText", Ref(name)}, {"optEnter", true}, {"optCpm", 0.9}, {"optConfidence", 0.9}};
}

// IMREAD_COLOR yields three channels whatever the file holds, so the result can be compared with
// the reference. A file that cannot be read gives an empty picture, which the size check then
// catches.
cv::Mat ReadPng(const std::string& path) { return cv::imread(path, cv::IMREAD_COLOR); }

// Runs one step of each kind plus one of an unknown kind from a single message, and checks their
// order, their points and what they leave in the message.
TEST_F(ActTest, ActionsRunEachTargetsStepOnOneCapture) {
  auto shown = ShowAt(Reference(), kShowX, kShowY);
  InputWindow w;
  const std::string file = platform::TempDir() + "/part.png";
  // In the list the second anchor's target comes first, yet it runs after all targets of the first anchor.
  nlohmann::json regions = nlohmann::json::array({
      Anchor(),
      Anchor("a2", "logo"),  // the same label: placed at the first anchor's position, never searched
      Target(50, 50, "Core.Image.Capture", {{"inSaveFilePath", Ref("path")}, {"outFilePath", Ref("saved")}},
             "a2"),
      Target(40, 60, "Core.Image.Click", ClickProps()),
      Target(60, 20, "Core.Image.Unknown", ClickProps()),
      Target(50, 50, "Core.Image.SelectCopy", {{"outText", Ref("copied")}}),
      Target(70, 30, "Core.Image.ClickType", TypeProps()),
  });
  auto node = MakeNode<ImageActionsNode, ImageActionsNodeConfig>(ActionsConfig(regions));
  std::string msg = nlohmann::json{{"t", "go"}, {"path", file}}.dump();
  // The application answers the select-copy click, the only one at (236, 156); the click step
  // before it lands elsewhere and is ignored.
  auto out = RunWithApplication(w, *node, msg, kFixedX, kFixedY, "from the field");
  ASSERT_TRUE(out) << out.error().Code << " " << out.error().Message;
  auto got = nlohmann::json::parse(std::get<std::string>(out->value));
  EXPECT_EQ(got["copied"], "from the field");
  EXPECT_EQ(got["saved"], file);
  EXPECT_EQ(got["t"], "go");

  // The anchor's corner is at (140, 110); the targets lie whole percent offsets of 200 x 100 from it.
  const int cx = 140 + 60 + 16, cy = 110 + 40 + 16;   // the click at (40 %, 60 %)
  // 70 percent of 200 is 140, less the anchor's 20 gives 120; 30 percent of 100 less 20 gives 10.
  // With the inset of 16 the typing lands at (276, 136), and by the same sum the plain click lands
  // at (216, 166).
  const int tx = 140 + 120 + 16, ty = 110 + 10 + 16;  // the typing at (70 %, 30 %)
  // The unknown target at (60 %, 20 %) and the capture leave no events, so the trace goes straight
  // from click to copy to typing.
  EXPECT_EQ(w.TraceUntilMark(), At("down1", cx, cy) + " " + At("up1", cx, cy) + " " +
                                    At("down1", kFixedX, kFixedY) + " " + At("up1", kFixedX, kFixedY) +
                                    " +Control_L +a(c) -a(c) -Control_L +Control_L +c(c) -c(c) -Control_L " +
                                    At("down1", tx, ty) + " " + At("up1", tx, ty) +
                                    " +g -g +o -o +Return -Return");
  // The capture cut the target (60 x 30 reference pixels) out of the screen.
  cv::Mat part = ReadPng(file);
  cv::Mat ref = Reference();
  // The sizes must agree before the norm is taken, as it needs two pictures of equal size; hence
  // ASSERT.
  ASSERT_EQ(part.size(), cv::Size(60, 30));
  // The infinity norm is the largest single difference, so 0 means that each pixel is the same.
  EXPECT_EQ(cv::norm(part, ref(cv::Rect(100, 50, 60, 30)), cv::NORM_INF), 0);
  // Seven entries less the two anchors. The target of unknown kind is still counted, since it is
  // skipped only when the steps run.
  EXPECT_EQ(node->regions().size(), 5u);
}

// The anchor is located for the first message and its position is reused afterwards, for as long
// as the same node lives.
TEST_F(ActTest, ActionsKeepTheAnchorPositionForLaterMessages) {
  auto shown = ShowAt(Reference(), kShowX, kShowY);
  nlohmann::json clicks = nlohmann::json::array({Anchor(), Target(40, 60, "Core.Image.Click", ClickProps())});
  auto node = MakeNode<ImageActionsNode, ImageActionsNodeConfig>(ActionsConfig(clicks));
  const int cx = 140 + 60 + 16, cy = 110 + 40 + 16;
  const std::string click = At("down1", cx, cy) + " " + At("up1", cx, cy);
  {
    InputWindow w;
    ASSERT_TRUE(node->OnMessage({}, "{}"));
    EXPECT_EQ(w.TraceUntilMark(), click);
  }
  // The recording window hides what moves beneath it: move the picture while there is none.
  ASSERT_TRUE(shown->Move(10, 10));
  // Without this wait the second message might still capture the old picture, and the test would
  // pass without proving anything.
  ASSERT_TRUE(platform::testing::WaitUntilShown(lib::desktopkit::testing::ToRgba(Reference()), 10, 10));
  InputWindow w;
  ASSERT_TRUE(node->OnMessage({}, "{}"));
  // A fresh search would have found the anchor at (30, 30) and clicked at (106, 86); the unchanged
  // trace shows that the stored position was used.
  EXPECT_EQ(w.TraceUntilMark(), click);
}

TEST_F(ActTest, ActionsStopAtTheFirstFailingStep) {
  auto shown = ShowAt(Reference(), kShowX, kShowY);
  InputWindow w;
  // No field "nowhere" is in the message, so the capture has no path. The copy before it succeeds
  // with an empty text, as nobody plays the application here, and the click after it must not
  // happen.
  nlohmann::json copy_then_capture =
      nlohmann::json::array({Anchor(), Target(50, 50, "Core.Image.SelectCopy", {{"outText", Ref("copied")}}),
                             Target(40, 60, "Core.Image.Capture",
                                    {{"inSaveFilePath", Ref("nowhere")}, {"outFilePath", Ref("saved")}}),
                             Target(70, 30, "Core.Image.Click", ClickProps())});
  nlohmann::json missing_property =
      nlohmann::json::array({Anchor(), Target(40, 60, "Core.Image.Click", {{"optButtonType", "left"}})});
  nlohmann::json cpm_as_text = nlohmann::json::array(
      {Anchor(),
       Target(40, 60, "Core.Image.ClickType",
              {{"inText", Ref("t")}, {"optEnter", false}, {"optCpm", "10"}, {"optConfidence", 1}})});
  // 1000.5 is above the limit of 1000 as written but is cut to 1000 before the limit is checked,
  // so the step is allowed.
  nlohmann::json fast = nlohmann::json::array(
      {Anchor(),
       Target(40, 60, "Core.Image.ClickType",
              {{"inText", Ref("t")}, {"optEnter", false}, {"optCpm", 1000.5}, {"optConfidence", 1}})});
  nlohmann::json bad_type =
      nlohmann::json::array({Anchor(), Target(40, 60, "Core.Image.Click", ClickProps("x"))});
  struct Case {
    const char* name;
    nlohmann::json regions;
    nlohmann::json extra;
    // A want of "none" means that the changes of earlier steps are discarded with the error, while
    // "{" stands for any message that comes back as JSON.
    std::string want;  // prefix
  } cases[] = {
      {"a capture without a path",
       copy_then_capture,
       {},
       "Core.Image.Actions.ErrCapturePath|Capture path can not be empty"},
      {"dropped: the input passes on unchanged", copy_then_capture, {{"ContinueOnError", true}}, "none"},
      {"a missing property is a fault", missing_property, {{"ContinueOnError", true}}, "Core.ErrInternal|"},
      {"a property of another type is a fault",
       cpm_as_text,
       {{"ContinueOnError", true}},
       "Core.ErrInternal|"},
      {"a rate truncated to 1000 is allowed", fast, {}, "{"},
      {"an unknown click type", bad_type, {}, "Core.Image.Click.ErrClickType|Unknown click type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = MakeNode<ImageActionsNode, ImageActionsNodeConfig>(ActionsConfig(c.regions, c.extra));
    std::string got = Summary(node->OnMessage({}, R"({"t":""})"));
    EXPECT_TRUE(StartsWith(got, c.want)) << got;
  }
  // No step after the failing capture ran: the click target at (70 %, 30 %) was never clicked.
  const int tx = 140 + 120 + 16, ty = 110 + 10 + 16;
  // Searches for one event and does not compare the whole trace, because other steps did click.
  // The window is not cleared between cases, so this covers each of them.
  EXPECT_EQ(w.TraceUntilMark().find(At("down1", tx, ty)), std::string::npos);
}

TEST_F(ActTest, ActionsFailures) {
  nlohmann::json one = nlohmann::json::array({Anchor(), Target(40, 60, "Core.Image.Click", ClickProps())});
  struct Case {
    const char* name;
    nlohmann::json extra;
    std::string msg;
    // The codes come in two families: ImageActions for faults of the node as a whole, and Actions
    // for those of a single step, such as an anchor that is not found.
    std::string want;  // prefix
  } cases[] = {
      {"not JSON, kept",
       {{"ContinueOnError", true}},
       "nope",
       "Core.Image.ImageActions.ErrOnMessage|Message parse error"},
      {"empty image, kept",
       {{"Image", ""}, {"ContinueOnError", true}},
       "{}",
       "Core.Image.ImageActions.ErrImage|Empty image"},
      {"range, kept",
       {{"OptConfidence", 1.1}, {"ContinueOnError", true}},
       "{}",
       "Core.Image.ImageActions.ErrOnMessage|The confidence should be in 0.00 - 1.00 range"},
      {"not an image", {{"Image", "AAAA"}}, "{}", "Core.Image.ImageActions.ErrImage|Image decode error"},
      {"anchor not on the screen", {}, "{}", "Core.Image.Actions.ErrFindAnchor|Find anchor error"},
      {"anchor failure dropped", {{"ContinueOnError", true}}, "{}", "none"},
  };
  ExpectBareScreen();
  InputWindow w;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = MakeNode<ImageActionsNode, ImageActionsNodeConfig>(ActionsConfig(one, c.extra));
    std::string got = Summary(node->OnMessage({}, c.msg));
    EXPECT_TRUE(StartsWith(got, c.want)) << got;
  }
  EXPECT_EQ(w.TraceUntilMark(), "");

  // An anchor alone gives the node nothing to do, so creation is refused.
  runtime::WorkerFactory<ImageActionsNode> factory;
  auto created = factory.OnCreate({}, ActionsConfig(nlohmann::json::array({Anchor()})).dump());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Code + "|" + created.error().Message,
            "Core.Image.ImageActions.ErrNoTarget|No target selected");
}

}  // namespace
}  // namespace kv::nodes::image

// The environment must be registered before the tests run, and googletest takes ownership of it.
// The screen is 400 x 300 pixels at 24 bits, so pictures and click points have to fit in there;
// the reference shown at (120, 90) reaches to (320, 190).
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kv::platform::testing::XvfbEnvironment("400x300x24"));
  return RUN_ALL_TESTS();
}

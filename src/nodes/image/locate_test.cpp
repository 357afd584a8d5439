// The locate nodes end to end on a private display: pictures drawn into windows of the test's own are
// captured, found, waited for and saved.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "lib/codec/codec.h"
#include "nodes/image/capture.h"
#include "nodes/image/find.h"
#include "nodes/image/test_support.h"
#include "nodes/image/wait.h"
#include "platform/home.h"
#include "platform/testing/xvfb.h"
#include "runtime/runstate.h"

namespace kv::nodes::image {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using lib::desktopkit::testing::Base64Png;
using lib::desktopkit::testing::Logo;
using lib::desktopkit::testing::Place;
using lib::desktopkit::testing::Scene;

// Drives the find, wait and capture nodes through OnMessage against a real X display and compares
// the outcome with pictures the tests draw themselves. One backdrop window serves the whole suite,
// while each test shows its own pictures on top and removes them when their owner goes out of
// scope. The config builders supply a working record, and a case replaces single top-level keys in
// it. Results are compared as Summary text, where "none" means that there is neither an output nor
// an error to report.
class LocateTest : public ::testing::Test {
 protected:
  // The static pointer takes ownership through release(), so TearDownTestSuite has to delete it.
  static void SetUpTestSuite() { backdrop_ = ShowBackdrop().release(); }
  static void TearDownTestSuite() {
    delete backdrop_;
    backdrop_ = nullptr;
  }
  static platform::testing::ShownPicture* backdrop_;
};
platform::testing::ShownPicture* LocateTest::backdrop_ = nullptr;

// rfind with start 0 can only match at position 0, so it does not scan the rest of a long message.
bool StartsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// Runs with DISPLAY naming a display that does not exist.
template <class F>
auto WithoutDisplay(F f) {
  // DISPLAY must be set on entry, as a std::string cannot be built from null. The variable is
  // process-wide, so f should not run beside another thread that opens the display. The result is
  // kept in r so that the old value is back before the caller sees it.
  std::string saved = std::getenv("DISPLAY");
  setenv("DISPLAY", ":4999", 1);
  auto r = f();
  setenv("DISPLAY", saved.c_str(), 1);
  return r;
}

nlohmann::json FindConfig(nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json c = {{"guid", "find1"},
                      {"name", "find"},
                      {"Image", Base64Png(Logo(40, 32))},
                      {"OutX", Var("px", "Global")},
                      {"OutY", Var("py")},
                      {"OutConfidence", Var("score")},
                      {"OptConfidence", 0.9}};
  // A case written as {} arrives as a JSON null, which update() would reject with an exception.
  // For an object, each given key replaces the whole value of the same name, so a case that passes
  // Regions has to give the full list.
  if (extra.is_object()) c.update(extra);
  return c;
}

TEST_F(LocateTest, FindWritesWhereTheImageIs) {
  // The window exists as long as this pointer does, so it has to be held until OnMessage has
  // returned.
  auto shown = ShowAt(Logo(40, 32), 233, 117);
  auto node = MakeNode<FindNode, FindNodeConfig>(FindConfig());
  auto out = node->OnMessage({}, R"({"id":"m1","keep":[1,2]})");
  ASSERT_TRUE(out) << out.error().Message;
  auto msg = nlohmann::json::parse(std::get<std::string>(out->value));
  // The Global scope of OutX does not matter: the key is written into the message.
  EXPECT_EQ(msg["px"], 233);
  EXPECT_EQ(msg["py"], 117);
  // JSON compares 233 and 233.0 as equal, so the checks above would also accept a floating-point
  // value; this one pins the type.
  EXPECT_TRUE(msg["px"].is_number_integer());
  EXPECT_GE(msg["score"].get<double>(), 0.99);
  // Keys that were already in the message have to survive next to the outputs.
  EXPECT_EQ(msg["keep"], nlohmann::json::array({1, 2}));
  EXPECT_EQ(msg["id"], "m1");

  // Two ways to have no output name: a null reference and one whose name is empty. The logo is
  // still on the screen, so the score check passes and the names are reached.
  for (auto extra : {nlohmann::json{{"OutY", nullptr}}, nlohmann::json{{"OutConfidence", Var("")}}}) {
    SCOPED_TRACE(extra.dump());
    auto incomplete = MakeNode<FindNode, FindNodeConfig>(FindConfig(extra));
    EXPECT_EQ(Summary(incomplete->OnMessage({}, "{}")),
              "Core.Image.Find.ErrOut|Output field can not be empty");
  }
}

TEST_F(LocateTest, FindFailures) {
  const std::string kLow = "Core.Image.Find.ErrConfidence|Max confidence of ";
  struct Case {
    const char* name;
    nlohmann::json extra;
    const char* msg;
    std::string want;  // a prefix of Summary
  } cases[] = {
      {"not JSON, kept with ContinueOnError",
       {{"ContinueOnError", true}},
       "[1]",
       "Core.Image.Find.ErrOnMessage|Message parse error"},
      {"confidence above 1, kept with ContinueOnError",
       {{"OptConfidence", 1.5}, {"ContinueOnError", true}},
       "{}",
       "Core.Image.Find.ErrConfidence|The confidence should be in 0.00 - 1.00 range"},
      {"negative confidence",
       {{"OptConfidence", -0.1}},
       "{}",
       "Core.Image.Find.ErrConfidence|The confidence should be in 0.00 - 1.00 range"},
      {"image absent from the screen", {}, "{}", kLow},
      {"absent, dropped", {{"ContinueOnError", true}}, "{}", "none"},
      {"empty image", {{"Image", ""}}, "{}", "Core.Image.Find.ErrImage|Empty image"},
      {"unreadable image scores 0", {{"Image", "AAAA"}}, "{}", kLow + "0.000000 is too low."},
  };
  // Only the backdrop is on the screen here, so a case that gets as far as matching ends below
  // 0.9.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = MakeNode<FindNode, FindNodeConfig>(FindConfig(c.extra));
    std::string got = Summary(node->OnMessage({}, c.msg));
    EXPECT_TRUE(StartsWith(got, c.want)) << got;
    // The score in the middle of the text varies, so the part after it is looked for separately.
    if (c.want == kLow) {
      EXPECT_NE(got.find(" is too low. MatchTemplate could not find template in scene."), std::string::npos)
          << got;
    }
  }
  // The screenshot comes before the match, so the missing display is reported although the logo is
  // not shown either.
  auto node = MakeNode<FindNode, FindNodeConfig>(FindConfig());
  std::string got = WithoutDisplay([&] { return Summary(node->OnMessage({}, "{}")); });
  EXPECT_EQ(got, "Core.Image.Find.ErrScreenshot|X server: cannot open display \":4999\"");
}

// The default waits for the logo to appear with a time-out of 10, given as a text in the Custom
// scope; the tests pass "0" there for a wait without limit.
nlohmann::json WaitConfig(nlohmann::json extra) {
  nlohmann::json c = {{"guid", "wait1"},
                      {"name", "wait"},
                      {"Image", Base64Png(Logo(40, 32))},
                      {"OptConfidence", 0.9},
                      {"OptCondition", "to-appear"},
                      {"OptTimeout", Var("10", "Custom")}};
  if (extra.is_object()) c.update(extra);
  return c;
}

// Ends a wait without limit after a minute, should the condition never be met.
class Watchdog {
 public:
  // wait_for returns the predicate's value, so it is false only if the destructor has not set
  // done_ within 60 seconds. The interrupted wait then returns an error, and the test fails where
  // it would otherwise hang.
  Watchdog()
      : thread_([this] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; }))
            runtime::InterruptWaits();
        }) {}
  // done_ is set under the lock so that the thread cannot check it, find it false and then miss
  // the notification. The join is required: destroying a thread that is still joinable ends the
  // program.
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  // Has to stay the last member: members are built in declaration order, and the thread uses the
  // three above as soon as it starts.
  std::thread thread_;
};

// The logo is shown from a second thread because OnMessage blocks this one. The outcome is the
// same whether the window comes up before or after the node's first look. shown is written by that
// thread, so it may be touched here only after the join.
TEST_F(LocateTest, WaitEndsWhenTheImageAppears) {
  auto node = MakeNode<WaitNode, WaitNodeConfig>(WaitConfig({{"OptTimeout", Var("0", "Custom")}}));
  runtime::WaitScope scope;
  Watchdog watchdog;
  std::unique_ptr<platform::testing::ShownPicture> shown;
  std::thread later([&] { shown = ShowAt(Logo(40, 32), 300, 200); });
  auto out = node->OnMessage({}, R"({"id":"w"})");
  later.join();
  EXPECT_EQ(Summary(out), "none");
}

TEST_F(LocateTest, WaitEndsWhenTheImageDisappears) {
  auto shown = ShowAt(Logo(40, 32), 50, 60);
  auto node = MakeNode<WaitNode, WaitNodeConfig>(
      WaitConfig({{"OptCondition", "to-disappear"}, {"OptTimeout", Var("0", "Custom")}}));
  runtime::WaitScope scope;
  Watchdog watchdog;
  std::thread later([&] {
    // Gives the node time to see the logo before it goes, so that the wait really has something to
    // wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Destroying the picture takes its window off the screen, which meets the condition.
    shown.reset();
  });
  auto out = node->OnMessage({}, R"({"id":"w"})");
  later.join();
  EXPECT_EQ(Summary(out), "none");
}

TEST_F(LocateTest, WaitFailures) {
  // The logo stays on the screen: it never disappears, and each check ends at full size.
  auto shown = ShowAt(Logo(40, 32), 200, 100);
  const std::string kTimedOut = "Core.Image.Wait.ErrCheckImage|Wait image timed out";
  struct Case {
    const char* name;
    nlohmann::json extra;
    std::string want;
  } cases[] = {
      {"times out", {{"OptCondition", "to-disappear"}, {"OptTimeout", Var("1", "Custom")}}, kTimedOut},
      {"a negative time-out after one check",
       {{"OptCondition", "to-disappear"}, {"OptTimeout", Var("-5", "Custom")}},
       kTimedOut},
      {"an unknown condition is never met",
       {{"OptCondition", "sideways"}, {"OptTimeout", Var("1", "Custom")}},
       kTimedOut},
      {"empty image",
       {{"Image", ""}, {"OptTimeout", Var("0", "Custom")}},
       "Core.Image.Wait.ErrCheckImage|Empty image"},
      {"time-out reference fails",
       {{"OptTimeout", Var("nope", "Global")}},
       "Core.ErrVariable|Variable (nope) does not exist"},
      {"time-out failure dropped",
       {{"OptTimeout", Var("nope", "Global")}, {"ContinueOnError", true}},
       "none"},
      {"range kept with ContinueOnError",
       {{"OptConfidence", 2}, {"ContinueOnError", true}},
       "Core.Image.Wait.ErrConfidence|The confidence should be in 0.00 - 1.00 range"},
  };
  // The logo is visible throughout, so "to-disappear" can only run out of time. The cases with a
  // bad confidence, image or time-out reference need no particular screen.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = MakeNode<WaitNode, WaitNodeConfig>(WaitConfig(c.extra));
    EXPECT_EQ(Summary(node->OnMessage({}, "{}")), c.want);
  }
  auto node = MakeNode<WaitNode, WaitNodeConfig>(WaitConfig({}));
  EXPECT_EQ(Summary(node->OnMessage({}, "nope")), "Core.Image.Wait.ErrOnMessage|Message parse error");
  // The capture's own text comes back, not "Wait image timed out": a failing screenshot is an
  // error of its own and not just an unmet condition.
  std::string got = WithoutDisplay([&] { return Summary(node->OnMessage({}, "{}")); });
  EXPECT_EQ(got, "Core.Image.Wait.ErrCheckImage|X server: cannot open display \":4999\"");
}

// The logo stays and the time-out is "0", so nothing but the interrupt can end this wait. That
// also makes a Watchdog needless, as the second thread interrupts after half a second.
TEST_F(LocateTest, WaitWithoutLimitEndsWhenWaitsAreInterrupted) {
  auto shown = ShowAt(Logo(40, 32), 200, 100);
  auto node = MakeNode<WaitNode, WaitNodeConfig>(
      WaitConfig({{"OptCondition", "to-disappear"}, {"OptTimeout", Var("0", "Custom")}}));
  runtime::WaitScope scope;
  std::thread later([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    runtime::InterruptWaits();
  });
  auto out = node->OnMessage({}, "{}");
  later.join();
  EXPECT_EQ(Summary(out), "Core.Image.Wait.ErrCheckImage|Wait image stopped");
}

// A 200 x 100 reference screenshot: the logo (the anchor, 10 %, 20 %, 20 %, 32 %: pixels 20..60 x
// 20..52) and a gradient patch (the target, 50 %, 50 %, 30 %, 30 %: pixels 100..160 x 50..80).
const cv::Rect kPatch(100, 50, 60, 30);
// Each patch pixel depends on its place, so a crop that is off by a pixel differs from the
// expected one. At x 100, y 50 the three channels are 300 & 255 = 44, 250 and 150.
cv::Mat CaptureReference() {
  cv::Mat ref = Scene(200, 100);
  Place(ref, Logo(40, 32), 20, 20);
  for (int y = kPatch.y; y < kPatch.y + kPatch.height; ++y) {
    for (int x = kPatch.x; x < kPatch.x + kPatch.width; ++x) {
      ref.at<cv::Vec3b>(y, x) = cv::Vec3b((x * 3) & 0xff, (y * 5) & 0xff, (x + y) & 0xff);
    }
  }
  return ref;
}

// The second region is a target because its Parent equals the Guid of the first, its anchor.
// CaptureFailures breaks that link to get a record without targets.
nlohmann::json CaptureConfig(nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json regions = nlohmann::json::array(
      {{{"X", 10}, {"Y", 20}, {"Width", 20}, {"Height", 32}, {"Guid", "a1"}, {"Data", {{"Label", "logo"}}}},
       {{"X", 50},
        {"Y", 50},
        {"Width", 30},
        {"Height", 30},
        {"Guid", "t1"},
        {"Data", {{"Label", "patch"}, {"Parent", "a1"}, {"Namespace", "Core.Image.Capture"}}}}});
  nlohmann::json c = {{"guid", "cap1"},
                      {"name", "capture"},
                      {"InSaveFilePath", Var("path")},
                      {"Image", Base64Png(CaptureReference())},
                      {"Regions", regions},
                      {"OutFilePath", Var("file")},
                      {"OptConfidence", 0.9}};
  if (extra.is_object()) c.update(extra);
  return c;
}

// IMREAD_COLOR gives three 8-bit channels, the type of the drawn references, so SameImage can
// compare them. A file that cannot be read gives an empty picture, which then fails on size.
cv::Mat ReadPng(const std::string& path) { return cv::imread(path, cv::IMREAD_COLOR); }

// NORM_INF is the largest difference of a single channel, so 0 means identical pixels. Size and
// type are compared first because cv::norm throws when they differ.
bool SameImage(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST_F(LocateTest, CaptureSavesTheTargetRegion) {
  ::umask(022);
  cv::Mat ref = CaptureReference();
  struct Case {
    const char* name;
    int x, y;        // where the reference is shown
    cv::Rect patch;  // the part of the reference expected in the file
  } cases[] = {
      {"on the screen", 123, 77, kPatch},
      {"partly off the right edge", 250, 150, cv::Rect(100, 50, 50, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the second case the patch spans x 350 to 410 on a display 400 wide, so 50 of its 60
    // columns can be saved. The anchor, at x 270 to 310, is still fully visible and can be found.
    auto shown = ShowAt(ref, c.x, c.y);
    auto node = MakeNode<CaptureNode, CaptureNodeConfig>(CaptureConfig());
    std::string path = platform::TempDir() + "/shot.png";
    auto out = node->OnMessage({}, nlohmann::json{{"path", path}}.dump());
    ASSERT_TRUE(out) << out.error().Message;
    auto msg = nlohmann::json::parse(std::get<std::string>(out->value));
    EXPECT_EQ(msg["file"], path);
    EXPECT_TRUE(SameImage(ReadPng(path), ref(c.patch)));
    // 0644 with the umask 022 stays 0644; under a umask of 077 it would be 0600, which is why the
    // test sets the mask itself.
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
  }
}

// The path is taken from KV_SOURCE_DIR or else the working directory. A file that cannot be opened
// gives an empty text, not an error.
std::string Fixture(const std::string& name) {
  const char* root = std::getenv("KV_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/src/lib/desktopkit/testdata/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A reference screenshot stored as GIF (made by Pillow, with a PNG of the same pixels beside it).
TEST_F(LocateTest, CaptureReadsAGifReference) {
  std::string png = Fixture("logo.png");
  // This Mat only points at the bytes in png, so png has to outlive the call; the decoded picture
  // has its own memory.
  cv::Mat ref = cv::imdecode(cv::Mat(1, static_cast<int>(png.size()), CV_8UC1, png.data()), cv::IMREAD_COLOR);
  ASSERT_FALSE(ref.empty());
  auto shown = ShowAt(ref, 123, 77);
  nlohmann::json regions = nlohmann::json::array(
      {{{"X", 0}, {"Y", 0}, {"Width", 60}, {"Height", 60}, {"Guid", "a1"}, {"Data", {{"Label", "corner"}}}},
       {{"X", 50},
        {"Y", 50},
        {"Width", 50},
        {"Height", 50},
        {"Guid", "t1"},
        {"Data", {{"Label", "rest"}, {"Parent", "a1"}, {"Namespace", "Core.Image.Capture"}}}}});
  auto node = MakeNode<CaptureNode, CaptureNodeConfig>(
      CaptureConfig({{"Image", lib::codec::Base64Encode(Fixture("logo.gif"))}, {"Regions", regions}}));
  std::string path = platform::TempDir() + "/from-gif.png";
  auto out = node->OnMessage({}, nlohmann::json{{"path", path}}.dump());
  ASSERT_TRUE(out) << out.error().Code << " " << out.error().Message;
  // The picture is 40 x 30, so a target at 50 percent with a size of 50 percent is the rectangle
  // at (20, 15), 20 x 15.
  EXPECT_TRUE(SameImage(ReadPng(path), ref(cv::Rect(20, 15, 20, 15))));
}

TEST_F(LocateTest, CaptureKeepsTheAnchorPositionForLaterMessages) {
  cv::Mat ref = CaptureReference();
  auto shown = ShowAt(ref, 20, 30);
  auto node = MakeNode<CaptureNode, CaptureNodeConfig>(CaptureConfig());
  std::string path = platform::TempDir() + "/again.png";
  std::string msg = nlohmann::json{{"path", path}}.dump();
  ASSERT_TRUE(node->OnMessage({}, msg));
  ASSERT_TRUE(shown->Move(150, 170));
  // Moving an X window takes effect asynchronously. Without this wait the second message could
  // still capture the old position and prove nothing.
  ASSERT_TRUE(platform::testing::WaitUntilShown(lib::desktopkit::testing::ToRgba(ref), 150, 170));
  ASSERT_TRUE(node->OnMessage({}, msg));
  // The old place of the target, which now shows the backdrop and the moved picture's corner.
  auto screen = platform::CaptureScreen();
  ASSERT_TRUE(screen);
  // The first message found the reference at (20, 30), so the target was at (120, 80). The second
  // has to cut out the same rectangle although the picture has moved away.
  cv::Mat now =
      lib::desktopkit::ToBgr(*screen)(cv::Rect(20 + kPatch.x, 30 + kPatch.y, kPatch.width, kPatch.height));
  EXPECT_TRUE(SameImage(ReadPng(path), now));
  // Would fail if the node had searched again and followed the picture to its new place.
  EXPECT_FALSE(SameImage(ReadPng(path), ref(kPatch)));
}

TEST_F(LocateTest, CaptureToATemporaryFile) {
  auto shown = ShowAt(CaptureReference(), 100, 100);
  auto node = MakeNode<CaptureNode, CaptureNodeConfig>(CaptureConfig());
  // The path key is present but empty, which is what makes the node choose a file of its own.
  auto out = node->OnMessage({}, R"({"path":""})");
  ASSERT_TRUE(out) << out.error().Message;
  std::string file = nlohmann::json::parse(std::get<std::string>(out->value))["file"];
  fs::path p(file);
  EXPECT_EQ(p.parent_path(), fs::path(platform::TempDir()));
  std::string name = p.filename();
  ASSERT_TRUE(StartsWith(name, "capture-")) << name;
  ASSERT_EQ(p.extension(), ".png");
  // "capture-" has 8 characters and ".png" has 4, so the middle part is size - 12 long: for
  // capture-123.png that is 15 - 12 = 3, the text 123.
  EXPECT_EQ(name.substr(8, name.size() - 12).find_first_not_of("0123456789"), std::string::npos) << name;
  EXPECT_GT(fs::file_size(p), 0u);
  // stem() drops the extension, which gives the name that was reserved before ".png" was added.
  fs::path placeholder = p.parent_path() / p.stem();
  ASSERT_TRUE(fs::exists(placeholder));
  EXPECT_EQ(fs::file_size(placeholder), 0u);
}

TEST_F(LocateTest, CaptureFailures) {
  std::string dir = platform::TempDir();
  std::string msg = nlohmann::json{{"path", dir + "/f.png"}}.dump();
  nlohmann::json no_targets = CaptureConfig()["Regions"];
  // No region has this Guid, so the second region loses its anchor and the node is left with an
  // empty target list.
  no_targets[1]["Data"]["Parent"] = "elsewhere";
  struct Case {
    const char* name;
    nlohmann::json extra;
    std::string msg;
    std::string want;  // prefix
  } cases[] = {
      {"not JSON", {}, "nope", "Core.Image.Capture.ErrOnMessage|Message parse error"},
      {"range kept",
       {{"OptConfidence", 1.01}, {"ContinueOnError", true}},
       msg,
       "Core.Image.Capture.ErrConfidence|The confidence should be in 0.00 - 1.00 range"},
      {"path reference fails",
       {{"InSaveFilePath", Var("x", "Global")}},
       msg,
       "Core.ErrVariable|Variable (x) does not exist"},
      {"empty image", {{"Image", ""}}, msg, "Core.Image.Capture.ErrImage|Empty image"},
      {"bad base64", {{"Image", "!!"}}, msg, "Core.Image.Capture.ErrImage|Image b64 decode error"},
      {"not an image", {{"Image", "AAAA"}}, msg, "Core.Image.Capture.ErrImage|Image decode error"},
      {"anchor not on the screen", {}, msg, "Core.Image.Capture.ErrConfidence|Below given confidence: 0."},
      {"anchor failure dropped", {{"ContinueOnError", true}}, msg, "none"},
      {"no target is a fault, also with ContinueOnError",
       {{"Regions", no_targets}, {"ContinueOnError", true}},
       msg,
       "Core.ErrInternal|"},
  };
  // The reference is not shown until after this loop, which the two anchor cases depend on. The
  // case without targets gives the internal fault and not an anchor error, because the list is
  // checked before the search.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = MakeNode<CaptureNode, CaptureNodeConfig>(CaptureConfig(c.extra));
    std::string got = Summary(node->OnMessage({}, c.msg));
    EXPECT_TRUE(StartsWith(got, c.want)) << got;
  }
  // From here on the anchor can be found, so the cases below get past the search to the writing of
  // the file and the output name.
  auto shown = ShowAt(CaptureReference(), 10, 10);
  {
    auto node = MakeNode<CaptureNode, CaptureNodeConfig>(CaptureConfig({{"OutFilePath", nullptr}}));
    EXPECT_EQ(Summary(node->OnMessage({}, msg)),
              "Core.Image.Capture.ErrOutPath|Output file path field can not be empty");
    EXPECT_TRUE(fs::exists(dir + "/f.png"));  // written before the output was looked at
  }
  {
    auto node = MakeNode<CaptureNode, CaptureNodeConfig>(CaptureConfig());
    // The folder does not exist and the node does not create it, so the search succeeds and the
    // write fails.
    std::string got = Summary(node->OnMessage({}, nlohmann::json{{"path", dir + "/no/such/f.png"}}.dump()));
    EXPECT_TRUE(StartsWith(got, "Core.Image.Capture.ErrPngWrite|")) << got;
    got = WithoutDisplay([&] { return Summary(node->OnMessage({}, msg)); });
    EXPECT_EQ(got, "Core.Image.Capture.ErrScreenshot|X server: cannot open display \":4999\"");
  }
}

}  // namespace
}  // namespace kv::nodes::image

// The environment has to be added before RUN_ALL_TESTS, because GoogleTest sets environments up
// ahead of SetUpTestSuite, which already needs the display. GoogleTest also takes ownership of the
// object, so it is not deleted here. The size of 400 x 300 matters: the clipped capture case is
// worked out from the width of 400.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kv::platform::testing::XvfbEnvironment("400x300x24"));
  return RUN_ALL_TESTS();
}

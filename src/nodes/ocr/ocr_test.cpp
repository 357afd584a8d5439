// The text-recognition nodes end to end: keys from the test cloud's vault, the OAuth exchange and the Vision
// calls against the fake Google services (which read the words from the pixels they receive), and a
// private X display showing a window with known words at a known place. What the nodes send is checked
// against the screen, and clicks are read back from the pointer and from a window recording them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <thread>

#include "lib/codec/codec.h"
#include "lib/desktopkit/test_images.h"
#include "lib/http/client.h"
#include "nodes/common/google/endpoints.h"
#include "nodes/ocr/actions.h"
#include "nodes/ocr/detect_text.h"
#include "nodes/ocr/get_text.h"
#include "platform/input_test_window.h"
#include "platform/mouse.h"
#include "platform/screen_testing.h"
#include "platform/testing/xvfb.h"
#include "runtime/runstate.h"
#include "runtime/testing/run_node.h"
#include "runtime/testing/test_nodes.h"
#include "session/vault_testing.h"
#include "testing/google/fake_process.h"
#include "testing/google/key_vault.h"

namespace kv::nodes::ocr {
namespace {

using lib::desktopkit::testing::Place;
using lib::desktopkit::testing::ToRgba;
using nlohmann::json;
using platform::testing::InputWindow;
using runtime::testing::Ref;

// Runs the nodes from configuration JSON to output message and compares the result with what the
// fake service logged and what the display recorded. The suite set-up starts the fakes once and
// keeps them in static members; each test then opens its own vault session and clears the request
// log. Most nodes are built through Make with a chosen key, while the creation tests go through
// the factories. The geometry helpers link three coordinate systems, percent of the reference,
// window pixels and screen pixels, so a change to one placement has to be carried through the
// others.
std::string SourceDir() {
  const char* src = std::getenv("KV_SOURCE_DIR");
  // Without the variable the root is climbed to from src/nodes/ocr/ocr_test.cpp: the first
  // parent_path drops the file name, the next three drop ocr, nodes and src.
  return src ? src : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
}

// Reads the bytes unchanged, because a request's base64 content is compared with them. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A word picture of the fake's vocabulary (testing/google/vision), black on white.
cv::Mat WordPicture(const std::string& name) {
  cv::Mat m = cv::imread(SourceDir() + "/testing/google/vision/" + name + ".png", cv::IMREAD_COLOR);
  EXPECT_FALSE(m.empty()) << name;
  return m;
}

// Where a word's ink lies inside its picture.
cv::Rect Ink(const std::string& name) {
  cv::Mat grey;
  cv::cvtColor(WordPicture(name), grey, cv::COLOR_BGR2GRAY);
  cv::Mat dark;
  // Pixels of 127 or darker become 255 and lighter ones 0, because boundingRect measures the
  // non-zero pixels. Without the inversion it would measure the white paper instead of the ink.
  cv::threshold(grey, dark, 127, 255, cv::THRESH_BINARY_INV);
  return cv::boundingRect(dark);
}

// The window the tests show: white, 320 x 160, a logo (the anchor) at (8, 8), the line "Invoice" at
// (88, 4), the line "Total: 42.50" at y 48 and the line "Submit OK OK" at y 104.
struct PlacedWord {
  // The name is the picture's file stem. The position is that of the picture in the window, not of
  // its ink, whose offset inside the picture comes from Ink.
  const char* name;
  int x, y;
};
// The order matters: CentreOf takes an index into this table, and the click tests use 3 for
// "submit" and 4 for the first "ok". Insert new words at the end.
constexpr PlacedWord kWords[] = {{"invoice", 88, 4}, {"total", 88, 48}, {"amount", 180, 48},
                                 {"submit", 8, 104}, {"ok", 140, 104},  {"ok", 220, 104}};
// Chosen apart from the window's place in the reference, so a node that skipped the anchor search
// and reused the reference coordinates would miss the words.
constexpr int kWindowX = 200, kWindowY = 150;  // where the window is shown on the 640 x 480 screen

cv::Mat Window() {
  cv::Mat m(160, 320, CV_8UC3, cv::Scalar(255, 255, 255));
  Place(m, lib::desktopkit::testing::Logo(64, 40), 8, 8);
  for (const PlacedWord& w : kWords) Place(m, WordPicture(w.name), w.x, w.y);
  return m;
}

// The designer's reference screenshot: 400 x 200 (one percent is 4 pixels across and 2 down), the window
// at (40, 20).
cv::Mat Reference() {
  // The grey equals the suite's backdrop, so the surroundings of the window look alike in the
  // reference and on the screen.
  cv::Mat m(200, 400, CV_8UC3, cv::Scalar(90, 90, 90));
  Place(m, Window(), 40, 20);
  return m;
}

// Builds one region as a configuration holds it, with position and size in percent of the
// reference. A target names the Guid of its anchor in Parent; an empty Parent makes the region an
// anchor. Properties is JSON text inside a string, not a nested object, and null props become an
// empty string.
json Region(float x, float y, float w, float h, std::string guid, std::string parent = "",
            std::string ns = "", json props = nullptr) {
  return {{"X", x},
          {"Y", y},
          {"Width", w},
          {"Height", h},
          {"Guid", std::move(guid)},
          {"Data",
           {{"Namespace", std::move(ns)},
            {"Label", "label-" + std::string(parent.empty() ? "anchor" : "target")},
            {"Parent", std::move(parent)},
            {"Properties", props.is_null() ? "" : props.dump()}}}};
}

// The anchor: the logo, at (48, 28) 64 x 40 in the reference.
json Anchor() { return Region(12, 14, 16, 20, "a1"); }
// The "Total: 42.50" line: (124, 66) 192 x 42 in the reference, (284, 196) on the screen.
json TotalLine(std::string ns = "", json props = nullptr) {
  return Region(31, 33, 48, 21, "t1", "a1", std::move(ns), std::move(props));
}
// The window lies 200 - 40 = 160 further right and 150 - 20 = 130 lower on the screen than in the
// reference, which takes (124, 66) to (284, 196). The size does not change. Moving the window or
// the region means updating these numbers by hand.
constexpr lib::desktopkit::Rect kTotalOnScreen{284, 196, 192, 42};
// The "Submit OK OK" line: (44, 120) 288 x 46 in the reference, (204, 250) on the screen.
json ButtonLine(std::string ns = "", json props = nullptr) {
  // 11 * 4 = 44 and 60 * 2 = 120 give the corner, 72 * 4 = 288 and 23 * 2 = 46 the size.
  return Region(11, 60, 72, 23, "t2", "a1", std::move(ns), std::move(props));
}

// The screen point at the centre of the ink of word i of the window, as the click computes it.
platform::MousePos CentreOf(int i) {
  // Adds up the window's origin, the picture's place in it, the ink's offset and half the ink's
  // size. The halves are cut to whole pixels, so ink 41 wide adds 20. The click tests compare
  // points exactly, so this rounding has to agree with the node's.
  cv::Rect ink = Ink(kWords[i].name);
  return {kWindowX + kWords[i].x + ink.x + ink.width / 2, kWindowY + kWords[i].y + ink.y + ink.height / 2};
}

// Fills one vault with a working key and with items that serve the failures: "badkey" is a JSON
// document of the wrong credential type, and "login" is no document at all. The login's password
// is a marker the creation test looks for in error texts.
json Fixtures(const std::string& key, const std::string& foreign) {
  return session::testing::OneVaultFixtures(
      json::array({kv::testing::DocumentItem("gkey", key), kv::testing::DocumentItem("foreign", foreign),
                   kv::testing::DocumentItem("badkey", R"({"type":"user"})"),
                   session::testing::LoginItemFixture("login", "u", "p4ssw0rd")}));
}

json Key(const char* item = "gkey") { return {{"vaultId", "v1"}, {"itemId", item}}; }

// "code|message" of a failure, "none" for no output, else the output message.
std::string Summary(const runtime::Outcome<runtime::Output>& out) {
  if (!out) return out.error().Code + "|" + out.error().Message;
  if (out->is_none()) return "none";
  if (auto* s = std::get_if<std::string>(&out->value)) return *s;
  return "list";
}

// What is slow to start is static and shared by the tests of the suite, so a test must not leave
// the fake with a pending failure or hold that the next test would run into.
class OcrTest : public ::testing::Test {
 protected:
  // The order is fixed: the fake Google process comes first because its directory supplies the key
  // files that fill the vault. A failed ASSERT leaves this function at once with the later
  // pointers still null, which is why SetUp checks them.
  static void SetUpTestSuite() {
    auto f =
        kv::testing::FakeProcess::Start("google/fake_google.py", kv::testing::PeerDir("fake-google-ocr"));
    ASSERT_TRUE(f) << f.error().text;
    // release() hands ownership to the static raw pointers; TearDownTestSuite deletes them.
    fake_ = f->release();
    key_ = new std::string(ReadText(fake_->dir() + "/key.json"));
    auto c = session::testing::VaultCloud::Start(
        "ocr-cloud", Fixtures(*key_, ReadText(fake_->dir() + "/foreign_key.json")));
    ASSERT_TRUE(c) << c.error().text;
    cloud_ = c->release();
    // Done before any test creates a client, so that the Vision calls go to the fake process.
    common::google::SetEndpoint(common::google::Service::kVision, fake_->Base());
    cv::Mat backdrop(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
    auto b = platform::testing::ShownPicture::Show(ToRgba(backdrop), 0, 0);
    ASSERT_TRUE(b) << b.error().text;
    backdrop_ = b->release();
    // Waits for the pixels too, so that the first test's screenshot does not catch a screen
    // without its backdrop.
    ASSERT_TRUE(platform::testing::WaitUntilShown(ToRgba(backdrop), 0, 0));
  }
  // Deleting a null pointer does nothing, so this also works after a set-up that stopped half way.
  static void TearDownTestSuite() {
    delete backdrop_;
    delete cloud_;
    delete fake_;
    delete key_;
  }
  // Opens a new session and empties the fake's request log, so that counts taken from
  // Annotations() cover the current test alone.
  void SetUp() override {
    ASSERT_NE(fake_, nullptr);
    ASSERT_NE(cloud_, nullptr);
    auto ui = session::testing::OpenVaultSession(*cloud_);
    ASSERT_TRUE(ui) << ui.error().text;
    ui_ = *ui;
    (void)lib::http::HttpClient().Delete(fake_->Base() + "/_requests");
  }
  // Stops the flow in tests that did not start one as well, so that a test which failed between
  // Start and its own Stop does not leave the flow running for the next.
  void TearDown() override {
    runtime::Stop();
    session::testing::CloseVaultSession();
  }

  // Shows the window at its place and waits until the screen shows it.
  static std::unique_ptr<platform::testing::ShownPicture> ShowWindow(int x = kWindowX, int y = kWindowY) {
    auto shown = platform::testing::ShownPicture::Show(ToRgba(Window()), x, y);
    EXPECT_TRUE(shown) << shown.error().text;
    // ASSERT needs a function returning void, so the failure is recorded with EXPECT and null is
    // returned before shown is dereferenced.
    if (!shown) return nullptr;
    EXPECT_TRUE(platform::testing::WaitUntilShown(ToRgba(Window()), x, y));
    return std::move(*shown);
  }

  // The annotate requests the fake received, in order.
  static std::vector<json> Annotations() {
    json all;
    EXPECT_TRUE(lib::http::HttpClient().Get(fake_->Base() + "/_requests", &all));
    std::vector<json> out;
    for (const auto& r : all) {
      // Requests to other paths, such as the token exchange, are left out so that they do not
      // upset the counts.
      if (r["path"] == "/v1/images:annotate") out.push_back(r);
    }
    return out;
  }
  // The image of the last annotate request, decoded.
  static cv::Mat SentImage() {
    // Undoes the request's encoding, base64 first and then the picture format. With no request or
    // with bad base64 the result is an empty matrix, which a later size or difference check turns
    // into a test failure.
    auto reqs = Annotations();
    if (reqs.empty()) return {};
    auto bytes =
        lib::codec::Base64Decode(reqs.back()["body"]["requests"][0]["image"]["content"].get<std::string>());
    if (!bytes) return {};
    return cv::imdecode(std::vector<unsigned char>(bytes->begin(), bytes->end()), cv::IMREAD_COLOR);
  }
  // Changes how the fake answers: "_fail" makes an annotate request fail and "_hold" delays the
  // answer. The ASSERT here leaves only this helper; the calling test records the failure and runs
  // on.
  static void Control(const std::string& what, const json& body) {
    json ignored;
    ASSERT_TRUE(lib::http::HttpClient().Post(fake_->Base() + "/" + what, body, &ignored));
  }
  static std::shared_ptr<ServiceClient> Client(const std::string& key) {
    auto c = ServiceClient::Create(key, common::google::Service::kVision);
    EXPECT_TRUE(c) << c.error().text;
    return c ? *c : nullptr;
  }
  // Builds the node from its decoded configuration without the factory, so the key is handed over
  // directly and the configuration needs no OptCredentials. Without a key argument the suite's
  // working key is used, and a missing guid is filled in.
  template <class N, class Config>
  static std::unique_ptr<N> Make(json config, const std::string* key = nullptr) {
    if (!config.contains("guid")) config["guid"] = "n1";
    Config c{};
    auto ok = kv::json::Decode(config, c);
    EXPECT_TRUE(ok) << config.dump();
    return std::make_unique<N>(std::move(c), Client(key ? *key : *key_));
  }

  static kv::testing::FakeProcess* fake_;
  static session::testing::VaultCloud* cloud_;
  static std::string* key_;
  static platform::testing::ShownPicture* backdrop_;
  std::shared_ptr<session::testing::ScriptedUI::State> ui_;
};
kv::testing::FakeProcess* OcrTest::fake_ = nullptr;
session::testing::VaultCloud* OcrTest::cloud_ = nullptr;
std::string* OcrTest::key_ = nullptr;
platform::testing::ShownPicture* OcrTest::backdrop_ = nullptr;

// The screen's pixels inside rect.
cv::Mat ScreenPart(lib::desktopkit::Rect rect) {
  // Takes a new screenshot at each call, so it shows the screen as it is now and not the one the
  // node used. Compare before the window is moved.
  auto screen = platform::CaptureScreen();
  EXPECT_TRUE(screen) << screen.error().text;
  if (!screen) return {};
  return lib::desktopkit::ToBgr(lib::desktopkit::Crop(*screen, rect));
}

// The mean absolute difference per channel, on the scale 0 to 255: pictures that differ by 30 in
// one channel of three score 10. Unequal sizes or types give 1e9, which fails a "less than" check
// instead of making absdiff throw. It would pass a "greater than" check, so sizes must be made
// equal before one.
double MeanDifference(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return 1e9;
  cv::Mat d;
  cv::absdiff(a, b, d);
  cv::Scalar m = cv::mean(d);
  return (m[0] + m[1] + m[2]) / 3;
}

// The extension in name chooses the file format, as imwrite does: "window.png" is written as PNG
// and "blank.jpg" as JPEG.
std::string WriteImage(const std::filesystem::path& dir, const std::string& name, const cv::Mat& m) {
  std::string path = (dir / name).string();
  EXPECT_TRUE(cv::imwrite(path, m));
  return path;
}

// --- creation -------------------------------------------------------------------------------------------

TEST_F(OcrTest, CreationNeedsADocumentKeyThatReadsAndSaysSoOnTheConsole) {
  // creds is the node's OptCredentials, and a null value leaves the field out of the
  // configuration. code is only the ending, since the part before it depends on the node type.
  struct Case {
    const char* name;
    json creds;
    const char* code;
    const char* message;  // nullptr: the key parser's text
  } cases[] = {
      {"no reference", nullptr, "ErrCredentials", "Credentials error"},
      {"vault _", {{"vaultId", "_"}, {"itemId", "gkey"}}, "ErrCredentials", "Credentials error"},
      {"item _", {{"vaultId", "v1"}, {"itemId", "_"}}, "ErrCredentials", "Credentials error"},
      {"item empty", {{"vaultId", "v1"}, {"itemId", ""}}, "ErrCredentials", "Credentials error"},
      {"unknown item", Key("nope"), "ErrCredentials", "Credentials error"},
      {"a login item", Key("login"), "ErrCredentials", "Credentials error"},
      {"not a service-account key", Key("badkey"), "ErrSession", nullptr},
  };
  struct Type {
    const char* type;
    std::shared_ptr<runtime::NodeFactory> factory;
    const char* prefix;
    const char* session;  // the client code, where its spelling differs
  } types[] = {
      {"ocr-detect-text", runtime::MakeFactory<DetectTextNode>(), "Core.Ocr.DetectText.", nullptr},
      {"ocr-get-text", runtime::MakeFactory<GetTextNode>(), "Core.Ocr.GetText.", nullptr},
      {"ocr-click-text", runtime::MakeFactory<ClickTextNode>(), "Core.Ocr.ClickText.", nullptr},
      {"ocr-text-exists", runtime::MakeFactory<TextExistsNode>(), "Core.Ocr.TextExists.", nullptr},
      {"ocr-actions", runtime::MakeFactory<OCRActionsNode>(), "Core.OCR.Actions.", "Core.Ocr.Actions."},
  };
  for (const Type& t : types) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(t.type) + ": " + c.name);
      // The regions hold an anchor with its target even though credentials are tested here,
      // because ocr-actions would otherwise stop at the missing target and not reach the key.
      json config = {{"guid", "c1"}, {"name", "reader"}, {"Regions", {Anchor(), TotalLine()}}};
      if (!c.creds.is_null()) config["OptCredentials"] = c.creds;
      // Opened before the creation, because the console line is written while OnCreate runs.
      runtime::testing::LogCapture log;
      auto r = t.factory->OnCreate({}, config.dump());
      ASSERT_FALSE(r);
      // For ocr-actions the two prefixes differ in letter case: "badkey" is expected as
      // Core.Ocr.Actions.ErrSession, a missing reference as Core.OCR.Actions.ErrCredentials. The
      // other types use one prefix for both.
      std::string code =
          std::string(std::string(c.code) == "ErrSession" && t.session ? t.session : t.prefix) + c.code;
      EXPECT_EQ(r.error().Code, code);
      if (c.message) {
        EXPECT_EQ(r.error().Message, c.message);
      } else {
        EXPECT_EQ(r.error().Message, "credentials: unsupported credential type \"user\"");
      }
      // Whatever the cause, the password of the login item must not show up in the error text.
      EXPECT_EQ(r.error().Message.find("p4ssw0rd"), std::string::npos);
      std::string line =
          std::string(t.type) + " node \"reader\" (c1) was not created: " + code + ": " + r.error().Message;
      bool logged = false;
      for (const auto& l : log.Lines())
        logged = logged || (l.level == runtime::LogLevel::Error && l.msg == line);
      EXPECT_TRUE(logged) << line;
    }
    // The credentials are a string where an object is expected, so the decoding itself fails and
    // no key is looked up.
    auto bad = t.factory->OnCreate({}, R"({"guid":"c1","OptCredentials":"v1"})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Code, std::string(t.prefix) + "ErrOnCreate");
    EXPECT_EQ(bad.error().Message, "Config parse error");
    // The counterpart of the refusals: the same regions with the working key must create a node,
    // so the failures above come from the credentials alone.
    json good = {{"guid", "c2"}, {"Regions", {Anchor(), TotalLine()}}, {"OptCredentials", Key()}};
    EXPECT_TRUE(t.factory->OnCreate({}, good.dump())) << t.type;
  }

  // ocr-actions refuses a configuration without a target before it looks at the key.
  auto actions = runtime::MakeFactory<OCRActionsNode>();
  // Three ways to have no target: no regions, an anchor alone, and a region whose Parent "zz"
  // matches no anchor.
  for (json regions :
       {json::array(), json::array({Anchor()}), json::array({Anchor(), Region(1, 1, 1, 1, "t", "zz")})}) {
    auto r = actions->OnCreate({}, json{{"guid", "c3"}, {"Regions", regions}}.dump());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, "Core.OCR.Actions.ErrNoTarget");
    EXPECT_EQ(r.error().Message, "No target selected");
  }
}

// A configuration that does not decode is said on the console too, naming what of the node decodes.
TEST_F(OcrTest, AConfigurationThatDoesNotDecodeIsSaidOnTheConsole) {
  struct Type {
    const char* type;
    std::shared_ptr<runtime::NodeFactory> factory;
    const char* code;
  } types[] = {
      {"ocr-detect-text", runtime::MakeFactory<DetectTextNode>(), "Core.Ocr.DetectText.ErrOnCreate"},
      {"ocr-get-text", runtime::MakeFactory<GetTextNode>(), "Core.Ocr.GetText.ErrOnCreate"},
      {"ocr-click-text", runtime::MakeFactory<ClickTextNode>(), "Core.Ocr.ClickText.ErrOnCreate"},
      {"ocr-text-exists", runtime::MakeFactory<TextExistsNode>(), "Core.Ocr.TextExists.ErrOnCreate"},
      {"ocr-actions", runtime::MakeFactory<OCRActionsNode>(), "Core.OCR.Actions.ErrOnCreate"},
  };
  for (const Type& t : types) {
    SCOPED_TRACE(t.type);
    runtime::testing::LogCapture log;
    // Only the credentials are malformed here, so guid and name can still be decoded, and the line
    // is expected to carry both.
    auto r = t.factory->OnCreate({}, R"({"guid":"c9","name":"shot","OptCredentials":"v1"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, t.code);
    std::string line =
        std::string(t.type) + " node \"shot\" (c9) was not created: " + t.code + ": Config parse error";
    std::vector<std::string> errors;
    for (const auto& l : log.Lines())
      if (l.level == runtime::LogLevel::Error) errors.push_back(l.msg);
    // Compares the whole list, so a second error line for the same failure would also fail the
    // test.
    EXPECT_EQ(errors, std::vector<std::string>{line});
  }
}

// --- the file-based nodes -------------------------------------------------------------------------------

TEST_F(OcrTest, DetectTextReadsAFileAndTextExistsSearchesIt) {
  auto dir = runtime::testing::FreshTestDir();
  std::string window = WriteImage(dir, "window.png", Window());
  // A readable picture without words, which must give an empty text and not an error.
  std::string blank = WriteImage(dir, "blank.jpg", cv::Mat(50, 80, CV_8UC3, cv::Scalar(255, 255, 255)));
  std::ofstream(dir / "notes.txt") << "not a picture";

  // OptChannel has a value here, and the comparison of the request body below shows that it adds
  // nothing to what is sent.
  json detect = {
      {"InImagePath", Ref("path", "Message")}, {"OutText", Ref("text", "Message")}, {"OptChannel", "x"}};
  struct Case {
    std::string path;
    std::string want;  // the output's "text", or "code|message"
  } cases[] = {
      {window, "Invoice\nTotal: 42.50\nSubmit OK OK\n"},  // the whole text as the service gave it
      {blank, ""},
      {(dir / "notes.txt").string(), "Core.Ocr.DetectText.ErrDetectText|INVALID_ARGUMENT: Bad image data."},
      {(dir / "none.png").string(),
       "Core.Ocr.DetectText.ErrOpenFile|open " + (dir / "none.png").string() + ": no such file or directory"},
      {dir.string(), "Core.Ocr.DetectText.ErrReadFile|read " + dir.string() + ": is a directory"},
      {"", "Core.Ocr.DetectText.ErrinImagePath|The image path field can not be empty"},
  };
  // One node takes the whole table, so a case that fails must not disturb the messages after it.
  auto node = Make<DetectTextNode, DetectTextNodeConfig>(detect);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto out = node->OnMessage({}, json{{"id", "m"}, {"path", c.path}}.dump());
    // A bar in the wanted text marks an expected failure in the form Summary writes; without one
    // the message must succeed.
    if (c.want.find('|') != std::string::npos) {
      EXPECT_EQ(Summary(out), c.want);
      continue;
    }
    ASSERT_TRUE(out) << Summary(out);
    EXPECT_EQ(runtime::testing::OutputJson(*out)["text"], c.want);
  }
  // The file went out unchanged, with the one feature and nothing else.
  auto reqs = Annotations();
  // Three of the six cases reach the service: the window, the blank picture and the text file. The
  // missing file, the directory and the empty path fail before anything is sent.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_TRUE(reqs[0]["auth"].get<bool>());
  EXPECT_EQ(reqs[0]["body"], (json{{"requests",
                                    {{{"image", {{"content", lib::codec::Base64Encode(ReadText(window))}}},
                                      {"features", {{{"type", "TEXT_DETECTION"}, {"maxResults", 10}}}}}}}}));

  json exists = {{"InText", Ref("want", "Message")},
                 {"InImagePath", Ref("path", "Message")},
                 {"OutResult", Ref("found", "Message")}};
  struct Search {
    std::string want;
    std::string path;
    std::string result;  // "true", "false" or "code|message"
  } searches[] = {
      {"42.5", window, "true"},     // inside a longer word
      {"Total", window, "true"},    // followed by a colon
      {"total:", window, "false"},  // another letter case
      {"Invoice", blank, "false"},
      {"", window, "Core.Ocr.TextExists.ErrText|Searched text field can not be empty"},
      {"x", "", "Core.Ocr.TextExists.ErrFilePath|Image file path field can not be empty"},
      {"x", (dir / "none.png").string(),
       "Core.Ocr.TextExists.ErrOpenFile|open " + (dir / "none.png").string() + ": no such file or directory"},
      {"x", (dir / "notes.txt").string(),
       "Core.Ocr.TextExists.ErrTextExists|INVALID_ARGUMENT: Bad image data."},
  };
  auto search = Make<TextExistsNode, TextExistsNodeConfig>(exists);
  for (const Search& s : searches) {
    SCOPED_TRACE(s.want + " in " + s.path);
    auto out = search->OnMessage({}, json{{"want", s.want}, {"path", s.path}}.dump());
    if (s.result.find('|') != std::string::npos) {
      EXPECT_EQ(Summary(out), s.result);
      continue;
    }
    ASSERT_TRUE(out) << Summary(out);
    // dump() writes a JSON boolean as true without quotes, so a result stored as the string "true"
    // would not match.
    EXPECT_EQ(runtime::testing::OutputJson(*out)["found"].dump(), s.result);
  }
}

TEST_F(OcrTest, RefusedTokensAndServiceErrorsReachTheFlowAsDetectionFailures) {
  auto dir = runtime::testing::FreshTestDir();
  std::string window = WriteImage(dir, "window.png", Window());
  json detect = {{"InImagePath", Ref(window)}, {"OutText", Ref("text", "Message")}};

  std::string foreign = ReadText(fake_->dir() + "/foreign_key.json");
  // The foreign key is well formed, so the client is created without complaint. The refusal comes
  // with the first message, when a token is needed.
  auto refused = Make<DetectTextNode, DetectTextNodeConfig>(detect, &foreign);
  EXPECT_EQ(
      Summary(refused->OnMessage({}, "{}")),
      "Core.Ocr.DetectText.ErrDetectText|oauth2: cannot fetch token: 400 bad assertion: InvalidSignature");
  EXPECT_TRUE(Annotations().empty()) << "nothing is sent without a token";

  auto node = Make<DetectTextNode, DetectTextNodeConfig>(detect);
  // One request uses up a "_fail": the read further down succeeds without any reset. A test that
  // sets one and sends nothing would pass the failure on to the next request.
  Control("_fail",
          {{"code", 503}, {"status", "UNAVAILABLE"}, {"message", "The service is currently unavailable."}});
  EXPECT_EQ(Summary(node->OnMessage({}, "{}")),
            "Core.Ocr.DetectText.ErrDetectText|503 UNAVAILABLE: The service is currently unavailable.");
  // ContinueOnError drops the failure: the input passes on.
  auto lenient = Make<DetectTextNode, DetectTextNodeConfig>(
      {{"InImagePath", Ref(window)}, {"OutText", Ref("text", "Message")}, {"ContinueOnError", true}});
  Control("_fail", {{"code", 429}, {"status", "RESOURCE_EXHAUSTED"}, {"message", "Quota exceeded."}});
  EXPECT_EQ(Summary(lenient->OnMessage({}, "{}")), "none");
  // A message that does not decode fails even so.
  EXPECT_EQ(Summary(lenient->OnMessage({}, "[1]")), "Core.Ocr.DetectText.ErrOnMessage|Message parse error");
  // The node's client still works after the errors; once closed it calls nothing.
  EXPECT_EQ(runtime::testing::OutputJson(*node->OnMessage({}, "{}"))["text"],
            "Invoice\nTotal: 42.50\nSubmit OK OK\n");
  ASSERT_TRUE(node->OnClose({}));
  EXPECT_EQ(Summary(node->OnMessage({}, "{}")), "Core.Ocr.DetectText.ErrDetectText|the client is closed");
}

// OnMessage blocks while the fake holds its answer, so it runs on a second thread and this one
// stops the flow. The stop must come after the request has been logged; an earlier one would not
// show that a request already under way is broken off.
TEST_F(OcrTest, AFlowStopEndsARequestThatHangs) {
  auto window = ShowWindow();
  auto node =
      Make<GetTextNode, GetTextNodeConfig>({{"Image", lib::desktopkit::testing::Base64Png(Reference())},
                                            {"Regions", {Anchor(), TotalLine()}},
                                            {"OutText", Ref("text", "Message")},
                                            {"OptConfidence", 0.9}});
  Control("_hold", {{"seconds", 30}});
  runtime::Start();
  auto started = std::chrono::steady_clock::now();
  // The future is declared after the node and the window, so on an early return it is destroyed
  // before them, and the destructor of a std::async future waits for its thread. The thread
  // therefore does not outlive the node it uses.
  auto pending = std::async(std::launch::async, [&] { return Summary(node->OnMessage({}, "{}")); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Annotations().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(Annotations().empty()) << "the request never reached the service";
  runtime::Stop();
  // The fake holds its answer for 30 seconds, so a result within 10 seconds of the stop comes from
  // the stop and not from the service.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get(), "Core.Ocr.GetText.ErrDetectText|Post \"" + fake_->Base() +
                               "/v1/images:annotate\": the flow was stopped");
  // The limit is the sum of the two waits above: up to 30 seconds for the request to arrive and 10
  // for the node to return.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
}

// --- the screen-based nodes -----------------------------------------------------------------------------

json GetTextConfig(json extra = json::object()) {
  // The target stands before its anchor and a second target follows, so the node has to pair them
  // by Parent and still take the total line as the first target.
  json c = {{"guid", "g1"},
            {"name", "read total"},
            {"Image", lib::desktopkit::testing::Base64Png(Reference())},
            {"Regions", {TotalLine(), Anchor(), ButtonLine()}},
            {"OutText", Ref("text", "Message")},
            {"OptConfidence", 0.9},
            {"OptChannel", ""}};
  // A key in extra replaces the default value whole; a new Regions list is not merged with the old
  // one.
  if (extra.is_object()) c.update(extra);
  return c;
}

TEST_F(OcrTest, GetTextSendsTheTargetOfTheScreenAndReadsItsText) {
  auto window = ShowWindow();
  struct Case {
    float scale;
    double grow;  // how much larger than the screen's piece the sent image is
  } cases[] = {{0, 1}, {1, 1}, {2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    auto node = Make<GetTextNode, GetTextNodeConfig>(GetTextConfig({{"OptScale", c.scale}}));
    auto out = node->OnMessage({}, R"({"id":"m","keep":1})");
    ASSERT_TRUE(out) << Summary(out);
    json msg = runtime::testing::OutputJson(*out);
    EXPECT_EQ(msg["text"], "Total: 42.50") << "the first target only, trimmed";
    // A field the node does not write has to survive the encoding of the message.
    EXPECT_EQ(msg["keep"], 1);
    auto reqs = Annotations();
    ASSERT_FALSE(reqs.empty());
    EXPECT_FALSE(reqs.back()["body"]["requests"][0].contains("imageContext"));
    EXPECT_EQ(reqs.back()["body"]["requests"][0]["features"],
              json::parse(R"([{"type":"TEXT_DETECTION","maxResults":10}])"));
    cv::Mat sent = SentImage();
    cv::Mat screen = ScreenPart(kTotalOnScreen);
    // Scale 0, which is also the value of a configuration without OptScale, has to act like 1:
    // both send 192 x 42 pixels, and scale 2 sends 384 x 84.
    ASSERT_EQ(sent.size(), cv::Size(static_cast<int>(192 * c.grow), static_cast<int>(42 * c.grow)));
    cv::Mat expected;
    // The comparison picture is enlarged with OpenCV's cubic filter while the node uses its own
    // resampler and sends a JPEG, so the pixels can only be close, not equal.
    cv::resize(screen, expected, sent.size(), 0, 0, cv::INTER_CUBIC);
    EXPECT_LT(MeanDifference(sent, expected), 12) << "the sent JPEG shows the target's pixels";
    // The counter-check: a piece of the same size 24 pixels right and 12 down, at (308, 208), must
    // differ clearly. Without it, the limit of 12 above might also accept a wrong place.
    cv::Mat shifted = ScreenPart({kTotalOnScreen.x + 24, kTotalOnScreen.y + 12, 192, 42});
    cv::resize(shifted, shifted, sent.size(), 0, 0, cv::INTER_CUBIC);
    EXPECT_GT(MeanDifference(sent, shifted), 20) << "and not those of a place beside it";
  }
}

TEST_F(OcrTest, GetTextKeepsItsAnchorAndRefusesAPoorOne) {
  auto window = ShowWindow();
  auto node = Make<GetTextNode, GetTextNodeConfig>(GetTextConfig());
  EXPECT_EQ(runtime::testing::OutputJson(*node->OnMessage({}, "{}"))["text"], "Total: 42.50");
  // The window moves away; the node reads where the anchor was found, which shows no text now.
  ASSERT_TRUE(window->Move(20, 10));
  ASSERT_TRUE(platform::testing::WaitUntilShown(ToRgba(Window()), 20, 10));
  // The moved window covers x 20 to 340 and y 10 to 170, so the kept rectangle, which starts at y
  // 196, now lies on the bare backdrop. An empty text is a success here.
  auto again = node->OnMessage({}, "{}");
  ASSERT_TRUE(again) << Summary(again);
  EXPECT_EQ(runtime::testing::OutputJson(*again)["text"], "");
  // A new node finds the window at its new place.
  auto fresh = Make<GetTextNode, GetTextNodeConfig>(GetTextConfig());
  EXPECT_EQ(runtime::testing::OutputJson(*fresh->OnMessage({}, "{}"))["text"], "Total: 42.50");

  // An anchor scoring below the confidence is refused (no score reaches 1.01).
  EXPECT_EQ(Summary(Make<GetTextNode, GetTextNodeConfig>(GetTextConfig({{"OptConfidence", 1.01}}))
                        ->OnMessage({}, "{}")),
            "Core.Ocr.GetText.ErrConfidence|Below given confidence: 1.00");
  // The reference picture must decode.
  EXPECT_EQ(
      Summary(Make<GetTextNode, GetTextNodeConfig>(GetTextConfig({{"Image", "%%%"}}))->OnMessage({}, "{}")),
      "Core.OCR.GetText.ErrImage|Image b64 decode error");
  // Valid base64 of bytes that are no picture: it passes the first decoding and fails the second,
  // hence the same code with another message.
  EXPECT_EQ(
      Summary(Make<GetTextNode, GetTextNodeConfig>(GetTextConfig({{"Image", lib::codec::Base64Encode("no")}}))
                  ->OnMessage({}, "{}")),
      "Core.OCR.GetText.ErrImage|Image decode error");
  // The scale is used after the target has been placed, yet its failure carries the picture's
  // code.
  EXPECT_EQ(
      Summary(Make<GetTextNode, GetTextNodeConfig>(GetTextConfig({{"OptScale", -1}}))->OnMessage({}, "{}")),
      "Core.OCR.GetText.ErrImage|Image scale error: the scale is negative");
  EXPECT_EQ(Summary(Make<GetTextNode, GetTextNodeConfig>(GetTextConfig())->OnMessage({}, "{")),
            "Core.Ocr.GetText.ErrOnMessage|Message parse error");
}

TEST_F(OcrTest, NodesWithoutATargetFailAsAFault) {
  auto window = ShowWindow();
  // ContinueOnError is on to show that a missing target is a fault, which this option does not
  // drop, unlike an ordinary failure.
  json none = {{"Regions", {Anchor()}}, {"ContinueOnError", true}};
  auto get = Make<GetTextNode, GetTextNodeConfig>(GetTextConfig(none));
  EXPECT_EQ(runtime::testing::FaultText(get->OnMessage({}, "{}")),
            "ocr-get-text: the regions hold no target");
  json click_config = GetTextConfig(none);
  // The text must not be empty, because ClickTextNode checks it before it looks for a target. The
  // leftover OutText is no field of the click configuration, which still has to decode.
  click_config["InText"] = Ref("OK");
  auto click = Make<ClickTextNode, ClickTextNodeConfig>(click_config);
  EXPECT_EQ(runtime::testing::FaultText(click->OnMessage({}, "{}")),
            "ocr-click-text: the regions hold no target");
}

json ClickConfig(json extra = json::object()) {
  // Here the button line comes before the total line, so the first target is the one that holds
  // "Submit OK OK".
  json c = {{"guid", "k1"},
            {"name", "click ok"},
            {"Image", lib::desktopkit::testing::Base64Png(Reference())},
            {"Regions", {Anchor(), ButtonLine(), TotalLine()}},
            {"InText", Ref("OK")},
            {"OptConfidence", 0.9},
            {"OptButtonType", "left"},
            {"OptClickType", "single-click"}};
  // The {} in the case table makes a null JSON value and not an empty object, and update would
  // throw on it.
  if (extra.is_object()) c.update(extra);
  return c;
}

// Writes one event as the recording window reports it, for example "down1@354,270". The tests
// expect button 1 for left, 2 for centre and 3 for right.
std::string At(const std::string& what, platform::MousePos p) {
  return what + "@" + std::to_string(p.x) + "," + std::to_string(p.y);
}

platform::MousePos Pointer() {
  auto pos = platform::GetMousePos();
  EXPECT_TRUE(pos) << pos.error().text;
  // A failed read gives a point outside the screen, so it cannot equal an expected position by
  // chance.
  return pos ? *pos : platform::MousePos{-1, -1};
}

TEST_F(OcrTest, ClickTextClicksTheCentreOfTheFirstMatch) {
  auto window = ShowWindow();
  InputWindow w;
  const platform::MousePos ok = CentreOf(4), submit = CentreOf(3);
  struct Case {
    const char* name;
    json extra;
    platform::MousePos at;
    std::string trace;
  } cases[] = {
      {"the first of two", {}, ok, At("down1", ok) + " " + At("up1", ok)},
      {"spaces around the text",
       {{"InText", Ref("  Submit ")}},
       submit,
       At("down1", submit) + " " + At("up1", submit)},
      {"double right",
       {{"OptButtonType", "right"}, {"OptClickType", "double-click"}},
       ok,
       At("down3", ok) + " " + At("up3", ok) + " " + At("down3", ok) + " " + At("up3", ok)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Moves the pointer away first, since several cases click the same word and a pointer left
    // there by the case before would hide a missing move.
    ASSERT_TRUE(platform::Move(5, 5));
    w.Clear();
    auto node = Make<ClickTextNode, ClickTextNodeConfig>(ClickConfig(c.extra));
    EXPECT_EQ(Summary(node->OnMessage({}, R"({"id":"c"})")), "none") << "the input passes on";
    EXPECT_EQ(Pointer(), c.at);
    EXPECT_EQ(w.TraceUntilMark(), c.trace);
  }
  // The sent piece is the target, unscaled.
  EXPECT_LT(MeanDifference(SentImage(), ScreenPart({204, 250, 288, 46})), 6);

  // A press and a later release, each by its own message.
  w.Clear();
  // Two nodes share one press: the first leaves the button down and the second lets it go. They
  // must run in this order, or the later checks would begin with a button still held.
  auto down = Make<ClickTextNode, ClickTextNodeConfig>(
      ClickConfig({{"OptButtonType", "center"}, {"OptClickType", "down-click"}}));
  auto up = Make<ClickTextNode, ClickTextNodeConfig>(
      ClickConfig({{"OptButtonType", "center"}, {"OptClickType", "press-release"}}));
  EXPECT_EQ(Summary(down->OnMessage({}, "{}")), "none");
  EXPECT_EQ(Summary(up->OnMessage({}, "{}")), "none");
  EXPECT_EQ(w.TraceUntilMark(), At("down2", ok) + " " + At("up2", ok));

  // Texts the service did not read, in another letter case or with a further character, click nothing.
  for (const char* text : {"Nothing", "ok", "OK."}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(platform::Move(5, 5));
    w.Clear();
    auto node = Make<ClickTextNode, ClickTextNodeConfig>(ClickConfig({{"InText", Ref(text)}}));
    EXPECT_EQ(Summary(node->OnMessage({}, "{}")), "none");
    // A text that is not found is no failure: the message passes on and even the pointer stays
    // where it was.
    EXPECT_EQ(Pointer(), (platform::MousePos{5, 5}));
    EXPECT_EQ(w.TraceUntilMark(), "");
  }

  // An unknown click type fails after the pointer has moved, and clicks nothing.
  ASSERT_TRUE(platform::Move(5, 5));
  w.Clear();
  auto odd = Make<ClickTextNode, ClickTextNodeConfig>(ClickConfig({{"OptClickType", "triple"}}));
  EXPECT_EQ(Summary(odd->OnMessage({}, "{}")), "Core.Ocr.ClickText.ErrClickType|Invalid click type");
  EXPECT_EQ(Pointer(), ok);
  EXPECT_EQ(w.TraceUntilMark(), "");

  EXPECT_EQ(
      Summary(
          Make<ClickTextNode, ClickTextNodeConfig>(ClickConfig({{"InText", Ref("")}}))->OnMessage({}, "{}")),
      "Core.OCR.ClickTexts.ErrText|Text field can not be empty");
  EXPECT_EQ(Summary(Make<ClickTextNode, ClickTextNodeConfig>(ClickConfig({{"OptConfidence", 1.01}}))
                        ->OnMessage({}, "{}")),
            "Core.Ocr.ClickText.ErrConfidence|Below given confidence: 1.00");
  EXPECT_EQ(
      Summary(Make<ClickTextNode, ClickTextNodeConfig>(ClickConfig({{"Image", "%"}}))->OnMessage({}, "{}")),
      "Core.OCR.ClickText.ErrImage|Image b64 decode error");
}

json ActionsConfig(json regions) {
  // No text, click or scale option stands at this level, because each step reads its own from the
  // Properties of its target.
  return {{"guid", "x1"},
          {"name", "actions"},
          {"Image", lib::desktopkit::testing::Base64Png(Reference())},
          {"Regions", std::move(regions)},
          {"OptConfidence", 0.9}};
}

TEST_F(OcrTest, ActionsReadAndClickInTargetOrderOnOneScreenshot) {
  auto window = ShowWindow();
  InputWindow w;
  // The step is chosen by the target's namespace. Both the read and the click use the message
  // field "button", so the result tells whether a step sees the arriving message or what an
  // earlier step wrote.
  const platform::MousePos submit = CentreOf(3);
  // The get-text step writes "button"; the click step reads "button" from the message as it arrived.
  json regions = {
      ButtonLine("Core.OCR.ClickText", {{"optButtonType", "left"},
                                        {"optClickType", "single-click"},
                                        {"inText", {{"name", "button"}, {"scope", "Message"}}}}),
      Anchor(),
      TotalLine("Core.OCR.GetText",
                {{"optScale", 2}, {"outText", {{"name", "button"}, {"scope", "Message"}}}}),
      TotalLine("Core.Image.Click", {{"x", 1}}),
  };
  // Targets of one anchor keep their configuration order: the click comes first.
  auto node = Make<OCRActionsNode, OCRActionsNodeConfig>(ActionsConfig(regions));
  // Four regions less the anchor make three targets. The one with the other namespace stays in the
  // list and is passed over when the message is handled.
  ASSERT_EQ(node->regions().size(), 3u);
  ASSERT_TRUE(platform::Move(5, 5));
  w.Clear();
  auto out = node->OnMessage({}, R"({"button":"Submit","n":2})");
  ASSERT_TRUE(out) << Summary(out);
  // The click used "Submit" as it arrived, and the read then replaced the field with the total;
  // "n" is untouched.
  EXPECT_EQ(runtime::testing::OutputJson(*out), (json{{"button", "Total: 42.50"}, {"n", 2}}));
  EXPECT_EQ(w.TraceUntilMark(), At("down1", submit) + " " + At("up1", submit));
  ASSERT_EQ(Annotations().size(), 2u) << "the other namespace is skipped";
  // The last request is the read, at twice 192 x 42. The click sends its piece first, so the size
  // also confirms the order of the steps.
  EXPECT_EQ(SentImage().size(), cv::Size(384, 84)) << "the step's own scale";

  // Targets of other namespaces only: the message comes back with its content unchanged.
  auto idle =
      Make<OCRActionsNode, OCRActionsNodeConfig>(ActionsConfig({Anchor(), TotalLine("Core.Image.Capture")}));
  EXPECT_EQ(runtime::testing::OutputJson(*idle->OnMessage({}, R"({"a":[1,2]})")), (json{{"a", {1, 2}}}));

  // A failed detection in a step keeps the step's own code; the steps before it stay done.
  json click_then_read = {
      Anchor(),
      ButtonLine("Core.OCR.ClickText",
                 {{"optClickType", "single-click"}, {"inText", {{"name", "Submit"}, {"scope", "Custom"}}}}),
      TotalLine("Core.OCR.GetText", {{"outText", {{"name", "t"}, {"scope", "Message"}}}})};
  ASSERT_TRUE(platform::Move(5, 5));
  w.Clear();
  // With "after" set to 1 the first annotate request still succeeds, so the click step finds its
  // word and the read step meets the error.
  Control("_fail",
          {{"after", 1}, {"code", 500}, {"status", "INTERNAL"}, {"message", "Internal error encountered."}});
  EXPECT_EQ(
      Summary(
          Make<OCRActionsNode, OCRActionsNodeConfig>(ActionsConfig(click_then_read))->OnMessage({}, "{}")),
      "Core.Ocr.GetText.ErrDetectText|500 INTERNAL: Internal error encountered.");
  EXPECT_EQ(w.TraceUntilMark(), At("down1", submit) + " " + At("up1", submit))
      << "the first step's click is done";
  w.Clear();
  // Without "after" the first request fails, so the error carries the click step's code and no
  // button is pressed.
  Control("_fail", {{"code", 500}, {"status", "INTERNAL"}, {"message", "Internal error encountered."}});
  EXPECT_EQ(
      Summary(
          Make<OCRActionsNode, OCRActionsNodeConfig>(ActionsConfig(click_then_read))->OnMessage({}, "{}")),
      "Core.Ocr.ClickText.ErrDetectText|500 INTERNAL: Internal error encountered.");
  EXPECT_EQ(w.TraceUntilMark(), "");
  // Any failure to place a target, the confidence refusal included, is the find-anchor failure.
  json strict = ActionsConfig(click_then_read);
  strict["OptConfidence"] = 1.01;
  EXPECT_EQ(Summary(Make<OCRActionsNode, OCRActionsNodeConfig>(strict)->OnMessage({}, "{}")),
            "Core.OCR.Actions.ErrFindAnchor|Find anchor error");

  // The guard of a node without a client, which ContinueOnError does not drop.
  OCRActionsNodeConfig bare{};
  json lenient = ActionsConfig({Anchor(), TotalLine("Core.OCR.GetText")});
  lenient["ContinueOnError"] = true;
  ASSERT_TRUE(kv::json::Decode(lenient, bare));
  // Built without Make, which would supply a client. The regions include a target, so the missing
  // client is what the node has to report.
  OCRActionsNode guarded(bare, nullptr);
  EXPECT_EQ(Summary(guarded.OnMessage({}, "{}")),
            "Core.OCR.Actions.ErrCredentials|Credentials missing or failed");
  EXPECT_EQ(Summary(node->OnMessage({}, "{")), "Core.OCR.Actions.ErrOnMessage|Message parse error");
}

}  // namespace
}  // namespace kv::nodes::ocr

// Has its own main because the environments must be registered before the tests run. GoogleTest
// takes ownership of them, sets them up in the order they were added and tears them down in
// reverse, so the display is there before the suite set-up shows its backdrop. The screen size
// must match that 640 x 480 backdrop.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kv::platform::testing::XvfbEnvironment("640x480x24"));
  ::testing::AddGlobalTestEnvironment(new kv::runtime::testing::BusEnvironment);
  return RUN_ALL_TESTS();
}

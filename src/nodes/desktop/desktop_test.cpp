// The desktop package: its registration, the element nodes' fixed failures and the screenshot node on a
// private display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "json/decode.h"
#include "nodes/desktop/element.h"
#include "nodes/desktop/init.h"
#include "nodes/desktop/screenshot.h"
#include "platform/home.h"
#include "platform/testing/xvfb.h"
#include "runtime/node.h"

namespace kv::nodes::desktop {
namespace {

namespace fs = std::filesystem;

// Exercises the desktop nodes: the registered list, the element nodes' refusals and real captures
// of a virtual X display. Summary flattens an outcome to one string, "code|message", "none" or the
// message text, so that cases can compare a whole result or its beginning. The registry and the
// DISPLAY variable are shared by the whole program, so registration goes through InitOnce and the
// test that alters DISPLAY puts it back.
std::string Summary(const runtime::Outcome<runtime::Output>& out) {
  if (!out) return out.error().Code + "|" + out.error().Message;
  if (out->is_none()) return "none";
  return std::get<std::string>(out->value);
}

// Registers the package once for the whole test program.
void InitOnce() {
  // A static local is initialised on the first call only, so the tests can run in any order, or
  // alone, without registering the types twice.
  static const bool done = (Init(), true);
  (void)done;
}

TEST(DesktopInitTest, RegistersItsTypesInOrder) {
  InitOnce();
  // The whole list is compared, so a type added to Init, or moved within it, has to be changed
  // here too.
  EXPECT_EQ(runtime::RegisteredNodeTypes(),
            (std::vector<std::string>{"desktop-set-text", "desktop-get-text", "desktop-set-selection",
                                      "desktop-get-selection", "desktop-click-element", "desktop-get-label",
                                      "desktop-set-checkbox", "desktop-get-checkbox", "desktop-screenshot"}));
}

// Checks one element type by two routes: the factory found under its name must refuse a
// configuration that does not decode, and a node built directly from a decoded one must refuse its
// messages. N::Record lets the one template serve types with different configuration structs.
template <class N>
void ExpectElementNode(const std::string& type, const std::string& code, const std::string& message) {
  SCOPED_TRACE(code);
  InitOnce();
  auto factory = runtime::RegisteredFactory(type);
  // Leaves only this helper when it fails, so the caller still goes on to the other types.
  ASSERT_NE(factory, nullptr);
  // ControlTypeId is an integer field, so the text "5" makes the decode fail and no node is
  // created.
  auto bad = factory->OnCreate({}, R"({"guid":"e1","ControlTypeId":"5"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Code, code + ".ErrOnCreate");
  EXPECT_EQ(bad.error().Message, "Config parse error");

  typename N::Record config;
  // Only the set-text configuration has a Text field; the decode must succeed for the other types
  // as well, so an unknown key is no error.
  ASSERT_TRUE(json::Decode(std::string_view(R"({"guid":"e1","ContinueOnError":true,"ControlTypeId":50000,
                                               "WindowTitleName":"Calc","Text":"t"})"),
                           config));
  EXPECT_TRUE(config.Common.ContinueOnError);
  N node(config);
  // Not even a message that is no JSON is looked at; ContinueOnError changes nothing.
  for (const char* msg : {"{}", "not json"})
    EXPECT_EQ(Summary(node.OnMessage({}, msg)), code + "|" + message);
}

TEST(DesktopElementTest, EveryMessageFailsWithTheNodesOwnCode) {
  const std::string s = "node is not supported on this os", i = "node is not implemented on this os";
  ExpectElementNode<ClickElementNode>("desktop-click-element", "Core.Desktop.ClickElement", s);
  ExpectElementNode<GetCheckboxNode>("desktop-get-checkbox", "Core.Desktop.GetCheckbox", s);
  ExpectElementNode<GetLabelNode>("desktop-get-label", "Core.Desktop.GetLabel", s);
  ExpectElementNode<GetSelectionNode>("desktop-get-selection", "Core.Desktop.GetSelection", s);
  ExpectElementNode<GetTextNode>("desktop-get-text", "Core.Desktop.GetText", i);
  ExpectElementNode<SetCheckboxNode>("desktop-set-checkbox", "Core.Desktop.SetCheckbox", i);
  ExpectElementNode<SetSelectionNode>("desktop-set-selection", "Core.Desktop.SetSelection", s);
  ExpectElementNode<SetTextNode>("desktop-set-text", "Core.Desktop.SetText", s);

  // The window fields and Text sit side by side in the JSON, yet the former must land in the
  // nested Element.
  SetTextNodeConfig text;
  ASSERT_TRUE(json::Decode(std::string_view(R"({"WindowTitleName":"W","Text":"typed"})"), text));
  EXPECT_EQ(text.Element.WindowTitleName, "W");
  EXPECT_EQ(text.Text, "typed");
}

// Builds a node from a working configuration overlaid with `extra`, whose keys replace the
// defaults: {"OutPath", nullptr} takes the output reference away. Make({}) passes a JSON null, on
// which update would throw, hence the check for an object.
std::unique_ptr<ScreenshotNode> Make(nlohmann::json extra) {
  nlohmann::json c = {{"guid", "shot1"},
                      {"InSaveFilePath", {{"Scope", "Message"}, {"Name", "path"}}},
                      {"OutPath", {{"Scope", "Message"}, {"Name", "saved"}}}};
  if (extra.is_object()) c.update(extra);
  ScreenshotNodeConfig config;
  EXPECT_TRUE(json::Decode(c, config));
  return std::make_unique<ScreenshotNode>(config);
}

TEST(DesktopScreenshotTest, SavesTheWholeDisplay) {
  ::umask(022);
  std::string path = platform::TempDir() + "/screen.png";
  { std::ofstream(path) << std::string(100000, 'x'); }  // an existing, larger file is replaced
  auto out = Make({})->OnMessage({}, nlohmann::json{{"path", path}, {"id", 1}}.dump());
  ASSERT_TRUE(out) << out.error().Message;
  auto msg = nlohmann::json::parse(std::get<std::string>(out->value));
  EXPECT_EQ(msg["saved"], path);
  cv::Mat png = cv::imread(path, cv::IMREAD_UNCHANGED);
  // The size main gives the virtual display, so the capture has to cover all of it.
  EXPECT_EQ(png.cols, 320);
  EXPECT_EQ(png.rows, 240);

  std::string fresh = platform::TempDir() + "/fresh.png";
  ASSERT_TRUE(Make({})->OnMessage({}, nlohmann::json{{"path", fresh}}.dump()));
  // The node asks for mode 0666 and the mask 022 set above clears the write bits of group and
  // others, which leaves 0644. The path is a fresh one because a creation mode applies only to a
  // file that is created.
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0644));
}

TEST(DesktopScreenshotTest, Failures) {
  std::string dir = platform::TempDir();
  struct Case {
    const char* name;
    nlohmann::json extra;
    std::string msg;
    std::string want;  // prefix
  } cases[] = {
      {"not JSON, kept",
       {{"ContinueOnError", true}},
       "[]",
       "Core.Desktop.Screenshot.ErrOnMessage|Message parse error"},
      {"empty path",
       {},
       R"({"path":""})",
       "Core.Desktop.Screenshot.ErrInput|Save file path can not be empty"},
      {"missing path", {}, "{}", "Core.ErrMsgObject|"},
      {"folder missing",
       {},
       nlohmann::json{{"path", dir + "/no/such.png"}}.dump(),
       "Core.Desktop.Screenshot.ErrCreateFile|"},
      {"dropped", {{"ContinueOnError", true}}, nlohmann::json{{"path", dir + "/no/such.png"}}.dump(), "none"},
      {"no output reference",
       {{"OutPath", nullptr}},
       nlohmann::json{{"path", dir + "/written.png"}}.dump(),
       "Core.ErrMsgObject|Empty message object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = Summary(Make(c.extra)->OnMessage({}, c.msg));
    // rfind with position 0 can match only at the start, which makes this a prefix test; cases
    // ending in "|" leave the message text open.
    EXPECT_EQ(got.rfind(c.want, 0), 0u) << got;
  }
  EXPECT_GT(fs::file_size(dir + "/written.png"), 0u);  // written before the output failed

  // Copied into a string, because the pointer from getenv may no longer hold the old value after
  // setenv. The variable is restored before the result is checked.
  std::string saved = std::getenv("DISPLAY");
  setenv("DISPLAY", ":4999", 1);
  std::string got = Summary(Make({})->OnMessage({}, nlohmann::json{{"path", dir + "/x.png"}}.dump()));
  setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(got, "Core.Desktop.Screenshot.ErrCaptureScreen|X server: cannot open display \":4999\"");
}

}  // namespace
}  // namespace kv::nodes::desktop

// The display environment must be added before RUN_ALL_TESTS, which sets it up ahead of the first
// test. googletest takes ownership of it and deletes it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kv::platform::testing::XvfbEnvironment("320x240x24"));
  return RUN_ALL_TESTS();
}

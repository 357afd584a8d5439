// The browser and page tables, the page look-up of the node types, and their configuration decoding.
#include "nodes/browser/tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "nodes/browser/elements.h"
#include "nodes/browser/init.h"
#include "nodes/browser/navigation.h"
#include "nodes/browser/open.h"
#include "nodes/browser/page_tools.h"
#include "nodes/browser/wait_element.h"
#include "utils/id.h"

namespace kv::nodes::browser {
namespace {

// The forms checked here are the contract for ids that travel in messages: fixed length, lower
// case, version and variant digits in place, and no repeats in a run of 200.
TEST(TablesTest, IdsAreFreshVersionFourUuids) {
  // 8-4-4-4-12 lower-case hex digits, version 4, variant 10xx.
  auto form = [](const std::string& id) {
    // Must come first: the loop and the reads of id[14] and id[19] below rely on the length being
    // exactly 36.
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      // Compares both ways, so a missing dash at 8, 13, 18 or 23 fails just as a dash anywhere
      // else does.
      if (dash != (id[i] == '-')) return false;
      // The cast is needed because std::isxdigit is undefined for negative char values.
      if (!dash && !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
      // isxdigit also accepts A to F, so upper case has to be refused separately.
      if (!dash && id[i] >= 'A' && id[i] <= 'F') return false;
    }
    // Index 14 opens the third group (8 + 1 + 4 + 1) and holds the version; index 19 opens the
    // fourth, where the variant bits 10xx leave only 8, 9, a or b.
    return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = utils::NewUuid();
    ASSERT_TRUE(form(id)) << id;
    // insert reports false in second when the id was already in the set, which is how a duplicate
    // shows.
    EXPECT_TRUE(seen.insert(id).second);
  }
}

// Null drivers are enough, because only the bookkeeping is tested. The sessions are built directly
// rather than by Service::NewSession, so no service lists them for quitting and their URLs are
// never called here.
TEST(TablesTest, ClosingOneBrowserForgetsAllItsPagesAndLeavesTheOther) {
  std::string a = AddWebDriver(nullptr);
  std::string b = AddWebDriver(nullptr);
  EXPECT_NE(a, b);
  auto session = std::make_shared<Session>("http://127.0.0.1:9/session/s1");
  std::string p1 = AddPage(a, session);
  std::string alias = AddPage(a, session);  // the same-tab case: two ids, one session
  std::string q = AddPage(b, std::make_shared<Session>("http://127.0.0.1:9/session/s2"));
  // Compares the raw pointers: both ids must lead to the very same Session, not to an equal copy.
  EXPECT_EQ(GetPage(alias)->get(), session.get());

  DeleteDriver("not-a-browser");  // changes nothing
  EXPECT_TRUE(GetPage(p1));
  DeleteDriver(a);
  // Both ids of the shared session have to go, since pages are forgotten by the browser they are
  // listed under and not by session.
  for (const auto& gone : {p1, alias}) {
    auto r = GetPage(gone);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "ID not found");
  }
  EXPECT_FALSE(GetWebDriver(a));
  // Tests that the Result holds a value, not that the pointer is set; the stored driver is null.
  EXPECT_TRUE(GetWebDriver(b));
  EXPECT_TRUE(GetPage(q));

  // The tables are process-wide, so they are emptied here; UnknownTypesStartNothing later expects
  // a count of zero.
  StopAllDrivers();
  EXPECT_EQ(DriverCount(), 0u);
  EXPECT_FALSE(GetPage(q));
}

// A browser is stored first, so that the empty id is looked up in a table that has an entry.
TEST(TablesTest, TheEmptyIdIsNeverFound) {
  AddWebDriver(nullptr);
  EXPECT_EQ(GetWebDriver("").error().text, "ID not found");
  EXPECT_EQ(GetPage("").error().text, "ID not found");
  StopAllDrivers();
}

// Runs a node on a message and returns its failure (code, message); empty code when it succeeded.
std::pair<std::string, std::string> FailureOf(runtime::Node& node, std::string_view msg) {
  auto out = node.OnMessage({}, msg);
  // Success maps to two empty texts, so a node that wrongly succeeds fails the comparison with a
  // readable difference instead of reading an error that is not there.
  if (out) return {"", ""};
  return {out.error().Code, out.error().Message};
}

// Only the page id is configured in each node. The page must therefore be checked before the other
// settings: WaitElementNode, for one, would otherwise report its empty selector first.
TEST(PageLookupTest, EachNodeReportsAMissingPageUnderItsOwnCodes) {
  runtime::Var page{"page", "Message"};
  struct Case {
    std::string_view name;
    std::shared_ptr<runtime::Node> node;
    std::string prefix;
  };
  // The prefix is the one used for message failures and can differ from the creation code: the
  // type node reports under Core.Browser.TypeText here, but under Core.Browser.TypeElement in
  // FactoryTest.
  Case cases[] = {
      {"click", std::make_shared<ClickElementNode>(ClickElementConfig{.Target = {.InPageId = page}}),
       "Core.Browser.ClickElement"},
      {"type", std::make_shared<TypeElementNode>(TypeElementConfig{.Target = {.InPageId = page}}),
       "Core.Browser.TypeText"},
      {"set", std::make_shared<SetValueNode>(SetValueConfig{.Target = {.InPageId = page}}),
       "Core.Browser.SetValue"},
      {"get", std::make_shared<GetValueNode>(GetValueConfig{.Target = {.InPageId = page}}),
       "Core.Browser.GetValue"},
      {"select", std::make_shared<SelectElementNode>(SelectElementConfig{.Target = {.InPageId = page}}),
       "Core.Browser.Select"},
      {"keys", std::make_shared<SendKeysNode>(SendKeysConfig{.Target = {.InPageId = page}}),
       "Core.Browser.SendKey"},
      {"frame", std::make_shared<SwitchFrameNode>(SwitchFrameConfig{.Target = {.InPageId = page}}),
       "Core.Browser.SwitchFrame"},
      {"wait", std::make_shared<WaitElementNode>(WaitElementConfig{.InPageId = page}),
       "Core.Browser.WaitElement"},
      {"back", std::make_shared<GoBackNode>(HistoryConfig{.InPageId = page}), "Core.Browser.GoBack"},
      {"forward", std::make_shared<GoForwardNode>(HistoryConfig{.InPageId = page}), "Core.Browser.GoForward"},
      {"refresh", std::make_shared<RefreshNode>(RefreshConfig{.InPageId = page}), "Core.Browser.Refresh"},
      {"window", std::make_shared<SwitchWindowNode>(SwitchWindowConfig{.InPageId = page}),
       "Core.Browser.SwitchWindow"},
      {"script", std::make_shared<RunScriptNode>(RunScriptConfig{.InPageId = page}),
       "Core.Browser.RunScript"},
      {"shot", std::make_shared<ScreenshotNode>(ScreenshotConfig{.InPageId = page}),
       "Core.Browser.Screenshot"},
      {"image", std::make_shared<SaveImageNode>(SaveImageConfig{.InPageId = page}), "Core.Browser.SaveImage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(FailureOf(*c.node, R"({"page":""})"),
              std::make_pair(c.prefix + ".ErrPageId", std::string("Page id can not be empty")));
    // A well-formed UUID that was never stored, so the failure comes from the table and not from
    // the id's form.
    EXPECT_EQ(FailureOf(*c.node, R"({"page":"0b5c43f4-37a4-4f0e-9f7e-2c1d3c6a9b10"})"),
              std::make_pair(c.prefix + ".ErrSession", std::string("ID not found")));
    // With no such field in the message, reading the variable fails before any look-up, and that
    // failure passes through without the node's prefix.
    EXPECT_EQ(FailureOf(*c.node, R"({})"),
              std::make_pair(std::string("Core.ErrMsgObject"),
                             std::string("Message object (msg.page) does not exist")));
  }
  // The alert node does not test the empty id apart: it fails the look-up.
  AlertNode alert(AlertConfig{.InPageId = page});
  EXPECT_EQ(FailureOf(alert, R"({"page":""})"),
            std::make_pair(std::string("Core.Browser.Alert.ErrSession"), std::string("ID not found")));
}

// The two nodes differ for an unknown browser: opening a link answers ErrSession, closing answers
// ErrBrowserId for the empty and the unknown id alike, and only the message tells them apart.
TEST(BrowserIdTest, OpenUrlAndCloseRefuseEmptyAndUnknownBrowsers) {
  runtime::Var browser{"b", "Message"};
  OpenLinkNode open(OpenLinkConfig{.InBrowserId = browser});
  CloseBrowserNode close(CloseBrowserConfig{.InBrowserId = browser});
  EXPECT_EQ(FailureOf(open, R"({"b":""})"), std::make_pair(std::string("Core.Browser.OpenLink.ErrBrowserId"),
                                                           std::string("Browser id can not be empty")));
  EXPECT_EQ(FailureOf(open, R"({"b":"nope"})"),
            std::make_pair(std::string("Core.Browser.OpenLink.ErrSession"), std::string("ID not found")));
  EXPECT_EQ(FailureOf(close, R"({"b":""})"), std::make_pair(std::string("Core.Browser.Close.ErrBrowserId"),
                                                            std::string("Browser id can not be empty")));
  EXPECT_EQ(FailureOf(close, R"({"b":"nope"})"),
            std::make_pair(std::string("Core.Browser.Close.ErrBrowserId"), std::string("ID not found")));
}

TEST(OpenBrowserTest, UnknownTypesStartNothing) {
  for (std::string type : {"", "safari", "chromium"}) {
    SCOPED_TRACE(type);
    OpenBrowserNode node(OpenBrowserConfig{.OptBrowser = type});
    EXPECT_EQ(FailureOf(node, "{}"), std::make_pair(std::string("Core.Browser.Open.ErrStart"),
                                                    std::string("The browser type did not selected")));
  }
  // Counts the whole process's table, so this holds only if earlier tests emptied it after use.
  EXPECT_EQ(DriverCount(), 0u);
}

TEST(OpenBrowserTest, ArgumentsFollowTheTypeInAnyCase) {
  auto headless = DriverSetup("headlesschrome", true);
  ASSERT_TRUE(headless);
  const auto& args = headless->capabilities["goog:chromeOptions"]["args"];
  // Guards the indexing below: a missing "args" would be null with size 0. More arguments may
  // follow; only the first two are fixed.
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[0], "start-maximized");
  EXPECT_EQ(args[1], "headless");
  // The port stays a placeholder at this stage; Service::Start fills it in once it has found a
  // free one.
  EXPECT_EQ(headless->command,
            (std::vector<std::string>{"chromedriver", "--port={{.Port}}", "--enable-chrome-logs"}));
  auto firefox = DriverSetup("firefox", true);
  ASSERT_TRUE(firefox);
  EXPECT_EQ(firefox->command[0], "geckodriver");
  // The same second argument adds nothing for Firefox: no capabilities are sent.
  EXPECT_TRUE(firefox->capabilities.empty());
}

// The hint is chosen by browser type and failure text together. Only its beginning is compared, so
// the rest may change freely.
TEST(OpenBrowserTest, AMissingDriverGivesTheDownloadHintExceptForHeadless) {
  std::string missing = "exec: \"x\": executable file not found in $PATH";
  EXPECT_TRUE(
      StartFailureText("chrome", missing).starts_with("ChromeDriver executable not found in your PATH"));
  EXPECT_TRUE(
      StartFailureText("firefox", missing).starts_with("GeckoDriver executable not found in your PATH"));
  EXPECT_EQ(StartFailureText("headlesschrome", missing), missing);
  // Other failures, such as the time-out text from Service::Start, come back unchanged even for a
  // type that has a hint.
  EXPECT_EQ(StartFailureText("chrome", "failed to start before timeout"), "failed to start before timeout");
}

// A new node type should get a row here. The codes are written out in full because they cannot be
// derived from the class names: SendKeysNode uses SendKey and OpenLinkNode uses OpenLink.
TEST(FactoryTest, ConfigurationsThatDoNotDecodeFailWithTheTypesCode) {
  struct Case {
    std::shared_ptr<runtime::NodeFactory> factory;
    std::string code;
  } cases[] = {
      {runtime::MakeFactory<OpenBrowserNode>(), "Core.Browser.Open.ErrOnCreate"},
      {runtime::MakeFactory<OpenLinkNode>(), "Core.Browser.OpenLink.ErrOnCreate"},
      {runtime::MakeFactory<CloseBrowserNode>(), "Core.Browser.Close.ErrOnCreate"},
      {runtime::MakeFactory<TypeElementNode>(), "Core.Browser.TypeElement.ErrOnCreate"},
      {runtime::MakeFactory<WaitElementNode>(), "Core.Browser.WaitElement.ErrOnCreate"},
      {runtime::MakeFactory<SendKeysNode>(), "Core.Browser.SendKey.ErrOnCreate"},
      {runtime::MakeFactory<ClickElementNode>(), "Core.Browser.ClickElement.ErrOnCreate"},
      {runtime::MakeFactory<SelectElementNode>(), "Core.Browser.Select.ErrOnCreate"},
      {runtime::MakeFactory<SetValueNode>(), "Core.Browser.SetValue.ErrOnCreate"},
      {runtime::MakeFactory<GetValueNode>(), "Core.Browser.GetValue.ErrOnCreate"},
      {runtime::MakeFactory<SwitchWindowNode>(), "Core.Browser.SwitchWindow.ErrOnCreate"},
      {runtime::MakeFactory<GoBackNode>(), "Core.Browser.GoBack.ErrOnCreate"},
      {runtime::MakeFactory<GoForwardNode>(), "Core.Browser.GoForward.ErrOnCreate"},
      {runtime::MakeFactory<RefreshNode>(), "Core.Browser.Refresh.ErrOnCreate"},
      {runtime::MakeFactory<ScreenshotNode>(), "Core.Browser.Screenshot.ErrOnCreate"},
      {runtime::MakeFactory<RunScriptNode>(), "Core.Browser.RunScript.ErrOnCreate"},
      {runtime::MakeFactory<SaveImageNode>(), "Core.Browser.SaveImage.ErrOnCreate"},
      {runtime::MakeFactory<AlertNode>(), "Core.Browser.Alert.ErrOnCreate"},
      {runtime::MakeFactory<SwitchFrameNode>(), "Core.Browser.SwitchFrame.ErrOnCreate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // One configuration serves all factories: DelayBefore holds a word that does not decode, so
    // each type must answer with its own code and the common message.
    auto r = c.factory->OnCreate({}, R"({"Guid":"n1","DelayBefore":"soon"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Code, c.code);
    EXPECT_EQ(r.error().Message, "Config parse error");
  }
}

TEST(ScopedDirCleanupTest, RemovesOnlyEntriesNamedScopedDir) {
  // A directory of its own keeps the clean-up away from real entries in the temporary directory.
  std::filesystem::path tmp = std::filesystem::temp_directory_path() / "cleanup";
  std::filesystem::create_directories(tmp / "scoped_dir123" / "inner");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // clean-up. Its depth shows that removal is recursive.
  std::ofstream(tmp / "scoped_dir123" / "inner" / "f") << "x";
  // A plain file with the name part at the end: the match is neither limited to directories nor to
  // the start of the name.
  std::ofstream(tmp / "x_scoped_dir") << "x";
  // Lacks the "_dir" part, so it must survive. It remains after the test, which does no harm
  // because create_directories accepts existing directories.
  std::filesystem::create_directories(tmp / "scoped");
  DeleteScopedDirs(tmp.string());
  EXPECT_FALSE(std::filesystem::exists(tmp / "scoped_dir123"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "x_scoped_dir"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "scoped"));
}

}  // namespace
}  // namespace kv::nodes::browser

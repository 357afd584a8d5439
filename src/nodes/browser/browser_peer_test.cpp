// The browser nodes against a real chromedriver and headless Chromium. One browser and one page serve the
// whole binary; pages come from a small HTTP server on 127.0.0.1 started here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/codec/codec.h"
#include "nodes/browser/driver_process.h"
#include "nodes/browser/elements.h"
#include "nodes/browser/init.h"
#include "nodes/browser/navigation.h"
#include "nodes/browser/open.h"
#include "nodes/browser/page_tools.h"
#include "nodes/browser/tables.h"
#include "nodes/browser/wait_element.h"
#include "runtime/runstate.h"
#include "runtime/testing/child.h"
#include "runtime/testing/test_nodes.h"

namespace kv::nodes::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using runtime::Var;

// Files, plus /slow (answers after 10 s), served from the folder given as argv[1]; prints its port.
constexpr const char* kServer = R"PY(
import http.server, socketserver, sys, time, functools
class H(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/slow":
            time.sleep(10)
        return super().do_GET()
    def log_message(self, *a):
        pass
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S(("127.0.0.1", 0), functools.partial(H, directory=sys.argv[1]))
print("PORT", s.server_address[1], flush=True)
s.serve_forever()
)PY";

// A 1x1 PNG.
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Pairs of file name and content. The irregular spaces, the two "dup" inputs and the two options
// named "Two" are there on purpose, as tests depend on them. "PNGDATA" is replaced when the files
// are written.
const char* kPages[][2] = {
    {"form.html", R"(<!doctype html><title>Form</title>
<label for="first">  First   name </label><input id="first" value="start">
<label>Age <input name="age" value="41"></label>
<input class="dup"><input class="dup"><input class="btn" value="classed">
<textarea id="ta">t</textarea>
<select id="pick"><option>Red</option><option> Green </option></select>
<select id="multi" multiple><option>Two</option><option>Two</option><option>One</option></select>
<p id="para">Hello   world</p><p id="out"></p><p id="keys"></p>
<button id="btn" onclick="document.getElementById('out').textContent='clicked'"
  ondblclick="document.getElementById('out').textContent='double'">Go</button>
<input id="k" onkeydown="document.getElementById('keys').textContent=event.key">
<a id="link" href="/form.html">link</a>
<img id="data" src="data:image/png;base64,PNGDATA"><img id="remote" src="/pic.png">
<img id="svg" src="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg'/%3E">
<iframe id="frame" src="inner.html"></iframe>)"},
    {"inner.html", R"(<!doctype html><p id="inner">inside</p>)"},
    {"wait.html", R"(<!doctype html><div id="gone">bye</div><div id="hidden" style="display:none">h</div>
<div class="two">a</div><div class="two">b</div>
<script>
setTimeout(function(){var d=document.createElement('div');d.id='later';document.body.appendChild(d);}, 600);
setTimeout(function(){document.getElementById('gone').remove();}, 600);
</script>)"},
    {"second.html", R"(<!doctype html><title>Second</title><p id="where">second</p>)"},
    {"hang.html", R"(<!doctype html><title>Hang</title><script>while (true) {}</script>)"},
};

// One server, one browser and one page are shared by the suite. The page keeps its state from test
// to test, so tests that depend on its content load their file first.
class BrowserPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Init();  // the flow-stop hook
    root_ = fs::temp_directory_path() / "site";
    fs::create_directories(root_);
    for (const auto& [name, text] : kPages) {
      std::string body = text;
      // Seven is the length of the mark "PNGDATA". A page without the mark is written unchanged.
      if (auto at = body.find("PNGDATA"); at != std::string::npos) body.replace(at, 7, kPngBase64);
      std::ofstream(root_ / name) << body;
    }
    auto png = lib::codec::Base64Decode(kPngBase64);
    std::ofstream(root_ / "pic.png", std::ios::binary) << *png;
    server_ = new runtime::testing::ChildProcess();
    // The server binds port 0, so the system picks a free one, and -u keeps its output from being
    // held back in a buffer.
    ASSERT_TRUE(server_->Start({"/usr/bin/python3", "-u", "-c", kServer, root_.string()}, {}));
    ASSERT_TRUE(server_->WaitForLine("PORT", 10s));
    for (const auto& line : server_->Lines())
      if (line.starts_with("PORT ")) base_ = "http://127.0.0.1:" + line.substr(5);

    // The node stores the new browser's id in the message under the name given in OutBrowserId, so
    // it is read back below from the key "browser".
    OpenBrowserNode open(
        OpenBrowserConfig{.OutBrowserId = Var{"browser", "Message"}, .OptBrowser = "HeadlessChrome"});
    auto out = open.OnMessage({}, "{}");
    ASSERT_TRUE(out) << out.error().Code << " " << out.error().Message;
    browser_ = json::parse(std::get<std::string>(out->value))["browser"];
    page_ = OpenPage(browser_, base_ + "/form.html", false, "");
    ASSERT_FALSE(page_.empty());
  }

  // The browsers end before the server that their pages are loaded from.
  static void TearDownTestSuite() {
    StopAllDrivers();
    delete server_;
    server_ = nullptr;
  }

  // A page id from browser-open-url; empty (and a test failure) when it fails.
  static std::string OpenPage(const std::string& browser, const std::string& url, bool same_tab,
                              const std::string& page, std::int64_t timeout = 0) {
    // A Var with "Message" names a key of the message, and one with "Custom" holds the value
    // itself. So the two ids are looked up under "b" and "p", while the URL is used as it stands.
    OpenLinkNode node(OpenLinkConfig{.InBrowserId = Var{"b", "Message"},
                                     .InPageId = Var{"p", "Message"},
                                     .InUrl = Var{url, "Custom"},
                                     .OutPageId = Var{"page", "Message"},
                                     .OptSameTab = same_tab,
                                     .OptTimeout = timeout});
    auto out = node.OnMessage({}, json{{"b", browser}, {"p", page}}.dump());
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that has a result.
    EXPECT_TRUE(out) << out.error().Code << " " << out.error().Message;
    if (!out) return "";
    return json::parse(std::get<std::string>(out->value))["page"];
  }

  // Navigates the shared session directly, without a node. A failing ASSERT leaves this helper but
  // not the test that called it, which goes on with the page it had.
  static void Load(const std::string& file) {
    auto page = GetPage(page_);
    ASSERT_TRUE(page);
    ASSERT_TRUE((*page)->Navigate(base_ + "/" + file, 30s));
  }

  // The message carrying the shared page id (and extra members).
  static std::string Msg(json extra = json::object()) {
    // Set last, so a "page" in extra would be overwritten. extra has to be an object or null for
    // the key to be added.
    extra["page"] = page_;
    return extra.dump();
  }

  static Var PageRef() { return Var{"page", "Message"}; }

  // Expects success and returns the message that came out. A failure, which also fails the test,
  // and a node without output both give null.
  static json Run(runtime::Node& node, const std::string& msg) {
    auto out = node.OnMessage({}, msg);
    EXPECT_TRUE(out) << out.error().Code << " " << out.error().Message;
    if (!out || out->is_none()) return json();
    return json::parse(std::get<std::string>(out->value));
  }

  // Returns the code and the message of a failure. Success gives two empty strings, so comparing
  // the first with "" is the check for success.
  static std::pair<std::string, std::string> Failure(runtime::Node& node, const std::string& msg) {
    auto out = node.OnMessage({}, msg);
    if (out) return {"", ""};
    return {out.error().Code, out.error().Message};
  }

  // A string result comes back as it is and other values as JSON text, so a script that returns
  // the number 2 is compared with "2".
  static std::string Script(const std::string& body) {
    RunScriptNode node(
        RunScriptConfig{.InFunction = body, .InPageId = PageRef(), .OutResult = Var{"r", "Message"}});
    json out = Run(node, Msg());
    return out["r"].is_string() ? out["r"].get<std::string>() : out["r"].dump();
  }

  // A failure gives {code, message} and a success {"", value}, so that one comparison covers
  // either outcome.
  static std::pair<std::string, std::string> GetValue(const std::string& type, const std::string& selector,
                                                      const std::string& attribute = "") {
    GetValueNode node(GetValueConfig{
        .Target = {.InPageId = PageRef(), .InSelectorType = type, .InSelector = Var{selector, "Custom"}},
        .InAttribute = Var{attribute, "Custom"},
        .OutValue = Var{"v", "Message"}});
    auto out = node.OnMessage({}, Msg());
    if (!out) return {out.error().Code, out.error().Message};
    return {"", json::parse(std::get<std::string>(out->value))["v"].get<std::string>()};
  }

  static inline fs::path root_;
  static inline runtime::testing::ChildProcess* server_ = nullptr;
  static inline std::string base_, browser_, page_;
};

TEST_F(BrowserPeerTest, OpensHeadlessAndNavigates) {
  EXPECT_EQ(browser_.size(), 36u);
  EXPECT_EQ(page_.size(), 36u);
  Load("form.html");
  EXPECT_EQ(Script("return document.title"), "Form");
  // A same-tab page aliases the session: both ids see the second page.
  std::string alias = OpenPage(browser_, base_ + "/second.html", true, page_);
  ASSERT_FALSE(alias.empty());
  EXPECT_NE(alias, page_);
  // Compares the session objects themselves, not their ids: both ids have to lead to the same one.
  EXPECT_EQ(GetPage(alias)->get(), GetPage(page_)->get());
  EXPECT_EQ(Script("return document.title"), "Second");

  // The history now holds form.html and then second.html, so one step back shows "Form" and one
  // step forward "Second" again.
  GoBackNode back(HistoryConfig{.InPageId = PageRef(), .InTimes = Var{"1", "Custom"}});
  Run(back, Msg());
  EXPECT_EQ(Script("return document.title"), "Form");
  GoForwardNode forward(HistoryConfig{.InPageId = PageRef(), .InTimes = Var{"1", "Custom"}});
  Run(forward, Msg());
  EXPECT_EQ(Script("return document.title"), "Second");
  // Changes the title inside the loaded page. Without a real reload it would still read "changed"
  // after the refresh.
  Script("document.title = 'changed'");
  RefreshNode refresh(RefreshConfig{.InPageId = PageRef()});
  Run(refresh, Msg());
  EXPECT_EQ(Script("return document.title"), "Second");
  // Neither zero, a negative number nor a text that is no number is accepted. The value comes from
  // the message key "t", so the check has to work on resolved values.
  for (const char* times : {"0", "-1", "x"}) {
    SCOPED_TRACE(times);
    GoBackNode bad(HistoryConfig{.InPageId = PageRef(), .InTimes = Var{"t", "Message"}});
    EXPECT_EQ(Failure(bad, Msg({{"t", times}})).first, "Core.Browser.GoBack.ErrTimes");
  }
}

TEST_F(BrowserPeerTest, FindsElementsByEachSelectorType) {
  Load("form.html");
  // "css" takes a bare class name, so "btn" finds the input with that class while ".btn" finds
  // nothing. Selector types are case-sensitive, which makes "ID" unknown, and "label" is not
  // accepted by this node. A missing attribute gives an empty value, a missing or doubled element
  // a failure.
  struct Case {
    std::string type, selector, attribute;
    std::pair<std::string, std::string> want;
  } cases[] = {
      {"id", "first", "", {"", "start"}},
      {"name", "age", "", {"", "41"}},
      {"css", "btn", "", {"", "classed"}},
      {"css", ".btn", "", {"Core.Browser.GetValue.ErrElements", "element not found"}},
      {"css", "dup", "", {"Core.Browser.GetValue.ErrElements", "ambiguous find"}},
      {"xpath:position", "//p[@id='para']", "", {"", "Hello world"}},
      {"xpath:attributes", "//a[@id='link']", "id", {"", "link"}},
      {"xpath:attributes", "//a[@id='link']", "nope", {"", ""}},
      {"id", "missing", "", {"Core.Browser.GetValue.ErrElements", "element not found"}},
      {"ID", "first", "", {"Core.Browser.GetValue.ErrSelectorType", "Unknown selector type"}},
      {"label", "First name", "", {"Core.Browser.GetValue.ErrSelectorType", "Unknown selector type"}},
      {"id", "", "", {"Core.Browser.GetValue.ErrSelector", "Selector can not be empty"}},
  };
  // The attribute is empty in most rows. The node then reads an input's value or an element's
  // text, such as "start" for "first" and "Hello world" for the paragraph.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.selector);
    EXPECT_EQ(GetValue(c.type, c.selector, c.attribute), c.want);
  }
}

TEST_F(BrowserPeerTest, ClicksTypesAndFillsByLabel) {
  Load("form.html");
  // Returns two empty strings for a click that worked, otherwise the code and the message.
  auto click = [&](const std::string& type, const std::string& selector, const std::string& click_type) {
    ClickElementNode node(ClickElementConfig{
        .Target = {.InPageId = PageRef(), .InSelectorType = type, .InSelector = Var{selector, "Custom"}},
        .OptClickType = click_type});
    return Failure(node, Msg());
  };
  EXPECT_EQ(click("id", "btn", "singleClick").first, "");
  EXPECT_EQ(GetValue("id", "out").second, "clicked");
  // A double click also fires the plain click handler, but the browser sends the double-click
  // event last, so "double" is the text that stays.
  EXPECT_EQ(click("id", "btn", "doubleClick").first, "");
  EXPECT_EQ(GetValue("id", "out").second, "double");
  EXPECT_EQ(click("id", "btn", ""), std::make_pair(std::string("Core.Browser.ClickElement.ClickType"),
                                                   std::string("Unknown click type")));
  // The click type is empty here as in the check before, yet the missing element is what gets
  // reported: the element is looked up before the type is judged.
  EXPECT_EQ(click("id", "nothing", ""), std::make_pair(std::string("Core.Browser.ClickElement.ErrElements"),
                                                       std::string("element not found")));

  // A label's text is whitespace-normalised: "  First   name " matches "First name"; nesting works too.
  SetValueNode set(SetValueConfig{
      .Target = {.InPageId = PageRef(), .InSelectorType = "label", .InSelector = Var{"First name", "Custom"}},
      .InValue = Var{"Ada", "Custom"}});
  Run(set, Msg());
  EXPECT_EQ(GetValue("id", "first").second, "Ada");
  // This label has no "for" attribute. Its input is found because it lies inside the label.
  SetValueNode nested(SetValueConfig{
      .Target = {.InPageId = PageRef(), .InSelectorType = "label", .InSelector = Var{"Age", "Custom"}},
      .InValue = Var{"7", "Custom"}});
  Run(nested, Msg());
  EXPECT_EQ(GetValue("name", "age").second, "7");
  // A textarea and a select can hold a value too, but this node accepts input elements alone.
  for (const char* not_input : {"ta", "pick"}) {
    SetValueNode bad(SetValueConfig{
        .Target = {.InPageId = PageRef(), .InSelectorType = "id", .InSelector = Var{not_input, "Custom"}},
        .InValue = Var{"x", "Custom"}});
    EXPECT_EQ(Failure(bad, Msg()), std::make_pair(std::string("Core.Browser.SetValue.ErrType"),
                                                  std::string("Not an input element")));
  }

  // OptClearText removes the "Ada" set above before typing, so the field ends as "Grace" and not
  // "AdaGrace".
  TypeElementNode type(TypeElementConfig{
      .Target = {.InPageId = PageRef(), .InSelectorType = "id", .InSelector = Var{"first", "Custom"}},
      .InText = Var{"text", "Message"},
      .OptClearText = true});
  Run(type, Msg({{"text", "Grace"}}));
  EXPECT_EQ(GetValue("id", "first").second, "Grace");
  // Without OptClearText the text is added at the end, "Grace" and " H." giving "Grace H.".
  TypeElementNode append(TypeElementConfig{
      .Target = {.InPageId = PageRef(), .InSelectorType = "id", .InSelector = Var{"first", "Custom"}},
      .InText = Var{" H.", "Custom"}});
  Run(append, Msg());
  EXPECT_EQ(GetValue("id", "first").second, "Grace H.");
}

TEST_F(BrowserPeerTest, SelectsOptionsAndSendsKeys) {
  Load("form.html");
  auto select = [&](const std::string& selector, const std::string& value) {
    SelectElementNode node(SelectElementConfig{
        .Target = {.InPageId = PageRef(), .InSelectorType = "id", .InSelector = Var{selector, "Custom"}},
        .InValue = Var{value, "Custom"}});
    return Failure(node, Msg());
  };
  // The option is written " Green " in the page, so the spaces around an option's text do not
  // count.
  EXPECT_EQ(select("pick", "Green").first, "");
  // Green is the second option, so its index is 1, which Script returns as the text "1".
  EXPECT_EQ(Script("return document.getElementById('pick').selectedIndex"), "1");
  EXPECT_EQ(select("multi", "Two").first, "");  // both options named Two
  EXPECT_EQ(Script("return Array.from(document.getElementById('multi').selectedOptions).length"), "2");
  auto missing = select("pick", "Blue");
  EXPECT_EQ(missing.first, "Core.Browser.Select.ErrSelect");
  // The failure names the option that was not found. The rest of the text is left open.
  EXPECT_NE(missing.second.find("Blue"), std::string::npos);
  EXPECT_EQ(select("pick", ""), std::make_pair(std::string("Core.Browser.Select.ErrValue"),
                                               std::string("Value can not be empty")));

  for (const char* key : {"arrow_up", "up"}) {
    SCOPED_TRACE(key);
    // Cleared before each round, otherwise "up" would pass on the text that "arrow_up" left
    // behind.
    Script("document.getElementById('keys').textContent = ''");
    SendKeysNode node(SendKeysConfig{
        .Target = {.InPageId = PageRef(), .InSelectorType = "id", .InSelector = Var{"k", "Custom"}},
        .OptKeyType = key});
    Run(node, Msg());
    EXPECT_EQ(GetValue("id", "keys").second, "ArrowUp");
  }
  // The names of keys are case-sensitive: "arrow_up" works and "ARROW_UP" is unknown.
  SendKeysNode bad(SendKeysConfig{
      .Target = {.InPageId = PageRef(), .InSelectorType = "id", .InSelector = Var{"k", "Custom"}},
      .OptKeyType = "ARROW_UP"});
  EXPECT_EQ(Failure(bad, Msg()),
            std::make_pair(std::string("Core.Browser.SendKeys.KeyType"), std::string("Unknown key type")));
}

TEST_F(BrowserPeerTest, SwitchesIntoAFrameAndBack) {
  Load("form.html");
  // After the switch elements are searched in the frame's document. "inner" exists in inner.html
  // but not in form.html, so finding it proves the switch.
  SwitchFrameNode into(SwitchFrameConfig{
      .Target = {.InPageId = PageRef(), .InSelectorType = "id", .InSelector = Var{"frame", "Custom"}}});
  Run(into, Msg());
  EXPECT_EQ(GetValue("id", "inner").second, "inside");
  // Going back to the top document needs no element, so the selector is empty. "para" can be found
  // again after it.
  SwitchFrameNode root(SwitchFrameConfig{.Target = {.InPageId = PageRef(), .InSelector = Var{"", "Custom"}},
                                         .InRootFrame = true});
  Run(root, Msg());
  EXPECT_EQ(GetValue("id", "para").second, "Hello world");
}

TEST_F(BrowserPeerTest, WaitsForElementsToAppearAndDisappear) {
  // The time-out is given in seconds as a text, as a user's field would hold it.
  auto wait = [&](const std::string& type, const std::string& selector, const std::string& condition,
                  const std::string& timeout) {
    WaitElementNode node(WaitElementConfig{.InPageId = PageRef(),
                                           .InSelectorType = type,
                                           .InSelector = Var{selector, "Custom"},
                                           .OptCondition = condition,
                                           .OptTimeout = Var{timeout, "Custom"}});
    return Failure(node, Msg());
  };
  const std::pair<std::string, std::string> ok{"", ""};
  const std::pair<std::string, std::string> timed_out{"Core.Browser.WaitElement.ErrTimeout",
                                                      "Wait element timed out"};
  // The page is loaded anew before each of the first three waits, because its timers run once per
  // load and "gone" stays away after 600 ms.
  Load("wait.html");
  EXPECT_EQ(wait("id", "later", "to-appear", "10"), ok);
  Load("wait.html");
  EXPECT_EQ(wait("id", "gone", "to-disappear", "10"), ok);
  Load("wait.html");
  // "gone" is there when the page has loaded and is removed after 600 ms, so both halves of the
  // condition are met within one load.
  EXPECT_EQ(wait("id", "gone", "appear-and-disappear", "10"), ok);
  EXPECT_EQ(wait("id", "hidden", "to-appear", "10"), ok);     // present though hidden
  EXPECT_EQ(wait("id", "hidden", "to-disappear", "10"), ok);  // display none counts as gone
  EXPECT_EQ(wait("css", "two", "to-disappear", "10"), ok);    // two matches count as not found
  EXPECT_EQ(wait("id", "never", "to-appear", "1"), timed_out);
  // A negative time-out ends as timed out and does not mean waiting for ever.
  EXPECT_EQ(wait("id", "never", "to-appear", "-1"), timed_out);
  // An empty condition is not refused, unlike "_" below. The wait runs out although "hidden" met
  // both "to-appear" and "to-disappear" above.
  EXPECT_EQ(wait("id", "hidden", "", "1"), timed_out);
  // The remaining checks concern the settings and not the page: a selector type that this node
  // does not know, no condition chosen, and an empty time-out.
  EXPECT_EQ(wait("label", "x", "to-appear", "5"),
            std::make_pair(std::string("Core.Browser.WaitElement.ErrSelectorType"),
                           std::string("Undefined SelectorType!")));
  EXPECT_EQ(wait("id", "x", "_", "5"), std::make_pair(std::string("Core.Browser.WaitElement.ErrNoCondition"),
                                                      std::string("Condition is not selected")));
  EXPECT_EQ(wait("id", "x", "to-appear", ""),
            std::make_pair(std::string("Core.Browser.WaitElement.ErrNoTimeout"),
                           std::string("Timeout can not be empty")));
}

TEST_F(BrowserPeerTest, RunsScriptsWithTheMessage) {
  Load("form.html");
  // The text is the body of a function that sees the whole message as msg, so msg.a is 41 and the
  // result is the number 42, not a text.
  RunScriptNode add(RunScriptConfig{
      .InFunction = "return msg.a + 1", .InPageId = PageRef(), .OutResult = Var{"r", "Message"}});
  EXPECT_EQ(Run(add, Msg({{"a", 41}}))["r"], 42);
  RunScriptNode nothing(
      RunScriptConfig{.InFunction = "var x = 1", .InPageId = PageRef(), .OutResult = Var{"r", "Message"}});
  json out = Run(nothing, Msg());
  // A script that returns nothing still writes its output: the key is there and holds null.
  ASSERT_TRUE(out.contains("r"));
  EXPECT_TRUE(out["r"].is_null());
  // Objects, lists, numbers and booleans keep their types on the way back. 36 is the length of the
  // page id that Msg puts in the message.
  RunScriptNode object(RunScriptConfig{.InFunction = "return {s: msg.page.length, l: [true, 'x']}",
                                       .InPageId = PageRef(),
                                       .OutResult = Var{"r", "Message"}});
  EXPECT_EQ(Run(object, Msg())["r"], (json{{"s", 36}, {"l", {true, "x"}}}));
  RunScriptNode throws(
      RunScriptConfig{.InFunction = "throw new Error('broken here')", .InPageId = PageRef()});
  auto f = Failure(throws, Msg());
  EXPECT_EQ(f.first, "Core.Browser.RunScript.ErrForward");
  // Searched and not compared, as the failure may carry more text than the script's own.
  EXPECT_NE(f.second.find("broken here"), std::string::npos) << f.second;
}

TEST_F(BrowserPeerTest, ReadsAndAnswersAlerts) {
  Load("form.html");
  // Makes a new node for each action. The actions that work here are "getText", "confirm" and
  // "cancel", and "accept" is an unknown one.
  auto alert = [&](const std::string& action) {
    return std::make_shared<AlertNode>(
        AlertConfig{.InPageId = PageRef(), .OutText = Var{"t", "Message"}, .OptAction = action});
  };
  EXPECT_EQ(Failure(*alert("getText"), Msg()).first, "Core.Browser.Alert.GetText");  // none open
  EXPECT_EQ(Failure(*alert("accept"), Msg()),
            std::make_pair(std::string("Core.Browser.Alert.ErrType"), std::string("Unknown selector type")));

  // The alert is opened from a timer, so the script itself returns first. A direct alert() would
  // keep the script from ending until the alert was answered.
  Script("setTimeout(function() { alert('Hello there'); }, 0)");
  std::string text;
  // The alert opens some time after the script has returned, so the text is asked for every 50 ms
  // for up to 10 s. If it never opens, text stays empty and the comparison below fails.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    auto out = alert("getText")->OnMessage({}, Msg());
    if (out) {
      text = json::parse(std::get<std::string>(out->value))["t"];
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(text, "Hello there");
  // Confirming closes the alert and writes an empty text to the output, so nothing is left for the
  // "cancel" that follows.
  EXPECT_EQ(Run(*alert("confirm"), Msg())["t"], "");
  EXPECT_EQ(Failure(*alert("cancel"), Msg()).first, "Core.Browser.Alert.ErrCancel");  // answered already
}

TEST_F(BrowserPeerTest, SavesScreenshotsAndImages) {
  Load("form.html");
  fs::path work = fs::temp_directory_path() / "work";
  fs::create_directories(work);
  // Relative paths are resolved against the working directory, so "shot.png" is written into work
  // while the output repeats the path as it was given.
  fs::current_path(work);
  ScreenshotNode shot(ScreenshotConfig{
      .InPageId = PageRef(), .InSaveFilePath = Var{"path", "Message"}, .OutPath = Var{"out", "Message"}});
  EXPECT_EQ(Run(shot, Msg({{"path", "shot.png"}}))["out"], "shot.png");
  // A PNG file starts with a fixed signature of eight bytes. Comparing them shows that image data
  // was written and not, for instance, its base64 text.
  std::ifstream in(work / "shot.png", std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(Failure(shot, Msg({{"path", ""}})).first, "Core.Browser.Screenshot.ErrFailed");

  ::umask(022);
  // Gives {"", path written} or {code, message}, like GetValue.
  auto save = [&](const std::string& selector, const std::string& path) {
    SaveImageNode node(SaveImageConfig{.InPageId = PageRef(),
                                       .InSelectorType = "id",
                                       .InSelector = Var{selector, "Custom"},
                                       .InSaveFilePath = Var{path, "Custom"},
                                       .OutPath = Var{"out", "Message"}});
    auto out = node.OnMessage({}, Msg());
    if (!out) return std::make_pair(out.error().Code, out.error().Message);
    return std::make_pair(std::string(),
                          json::parse(std::get<std::string>(out->value))["out"].get<std::string>());
  };
  auto png = *lib::codec::Base64Decode(kPngBase64);
  // The mask keeps the nine permission bits for user, group and others, so that they can be
  // compared with 0644.
  auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777; };
  auto content = [](const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  EXPECT_EQ(save("data", (work / "data.png").string()),
            std::make_pair(std::string(), (work / "data.png").string()));
  EXPECT_EQ(content(work / "data.png"), png);
  EXPECT_EQ(mode(work / "data.png"), 0644u);
  // This image has an http address and the one before a data URL. Both must give the same bytes
  // and the same permissions.
  EXPECT_EQ(save("remote", (work / "remote.png").string()).first, "");
  EXPECT_EQ(content(work / "remote.png"), png);
  EXPECT_EQ(mode(work / "remote.png"), 0644u);  // 0666 less the umask 022
  // An image element alone is not enough: the SVG data is refused when it is to be saved.
  EXPECT_EQ(save("svg", (work / "svg.png").string()),
            std::make_pair(std::string("Core.Browser.SaveImage.SaveToDisk"), std::string("Invalid Image")));
  // A link has no "src". The spelling "atrtibute" is part of the message compared, so it has to
  // match the node's text letter for letter.
  EXPECT_EQ(
      save("link", "x.png"),
      std::make_pair(
          std::string("Core.Browser.SaveImage.GetSource"),
          std::string("The specified element is not an image element. It does not have src atrtibute")));
  // With an empty path the node picks a name in the temporary folder and returns it as the output.
  auto temp = save("data", "");
  ASSERT_EQ(temp.first, "");
  fs::path written = temp.second;
  // Asks whether both paths are the same folder on disk, so a symbolic link or a different
  // spelling does not matter.
  EXPECT_TRUE(fs::equivalent(written.parent_path(), fs::temp_directory_path()));
  EXPECT_TRUE(written.filename().string().starts_with("saveImage"));
  EXPECT_EQ(written.extension(), ".png");
  EXPECT_EQ(content(written), png);
  // Without its extension the path names a second, empty file beside the image, such as saveImage1
  // next to saveImage1.png. It stays in place and holds the name.
  fs::path reserving = written;
  reserving.replace_extension();
  EXPECT_TRUE(fs::exists(reserving));
  EXPECT_EQ(fs::file_size(reserving), 0u);
}

TEST_F(BrowserPeerTest, SwitchesToTheNextWindow) {
  Load("form.html");
  SwitchWindowNode next(
      SwitchWindowConfig{.InPageId = PageRef(), .InWindowName = Var{"", "Custom"}, .OptNextWindow = true});
  // With a single window there is nothing to switch to, and that is reported as a failure.
  EXPECT_EQ(Failure(next, Msg()), std::make_pair(std::string("Core.Browser.SwitchWindow.ErrWindowCount"),
                                                 std::string("No other window found to switch")));
  // Neither a window name nor OptNextWindow is given, so the node has no target.
  SwitchWindowNode none(SwitchWindowConfig{.InPageId = PageRef(), .InWindowName = Var{"", "Custom"}});
  EXPECT_EQ(Failure(none, Msg()).first, "Core.Browser.SwitchWindow.ErrNoWindow");

  auto page = *GetPage(page_);
  std::string first = *page->WindowHandle();
  Script("window.open('" + base_ + "/second.html', 'other')");
  // The new window may show up late, so the list is read every 50 ms for up to 10 s. A failed
  // query counts as an empty list and is tried again.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       page->WindowHandles().value_or(std::vector<std::string>{}).size() < 2 &&
       std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(50ms);
  auto handles = *page->WindowHandles();
  ASSERT_EQ(handles.size(), 2u);
  Run(next, Msg());
  // The expected handle comes from NextWindow on the same list. The check after it makes sure that
  // the window really changed.
  EXPECT_EQ(*page->WindowHandle(), NextWindow(handles, first));
  EXPECT_NE(*page->WindowHandle(), first);
  // With two windows the second step goes past the end of the list and returns to the first.
  Run(next, Msg());
  EXPECT_EQ(*page->WindowHandle(), first);
  // Close the extra window again so later tests see one window.
  ASSERT_TRUE(page->SwitchWindow(NextWindow(handles, first)));
  ASSERT_TRUE(page->Command("DELETE", "window"));
  // In WebDriver a session whose current window was closed has no window to work on until it is
  // switched, so this has to follow the close.
  ASSERT_TRUE(page->SwitchWindow(first));
}

TEST_F(BrowserPeerTest, ALoadSlowerThanTheTimeOutFailsAndTheNodeStaysUsable) {
  // The URL is read from the message, so that the same node can be used for the slow and the fast
  // page. Its limit is 3 s, and /slow answers after 10 s.
  OpenLinkNode node(OpenLinkConfig{.InBrowserId = Var{"b", "Message"},
                                   .InPageId = Var{"p", "Message"},
                                   .InUrl = Var{"u", "Message"},
                                   .OutPageId = Var{"page", "Message"},
                                   .OptSameTab = true,
                                   .OptTimeout = 3});
  auto slow = node.OnMessage({}, json{{"b", browser_}, {"p", page_}, {"u", base_ + "/slow"}}.dump());
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().Code, "Core.Browser.OpenLink.ErrTimeout");
  EXPECT_EQ(slow.error().Message, "The specified URL could not be opened");
  // The load given up before must not stand in the way: the same node and page open the next URL.
  auto fast = node.OnMessage({}, json{{"b", browser_}, {"p", page_}, {"u", base_ + "/second.html"}}.dump());
  ASSERT_TRUE(fast) << fast.error().Message;
  EXPECT_EQ(Script("return document.title"), "Second");
  // WebDriver keeps the page-load limit for the life of the session, and this session is shared.
  // It is raised again so that later tests do not run under the 3 s of this one.
  ASSERT_TRUE((*GetPage(page_))->SetPageLoadTimeout(300s));
}

// The driver reports some refused loads itself; others (the first load of a new session) it shows as the
// browser's error page and answers with success.
TEST_F(BrowserPeerTest, AnUnreachablePageFailsTheLoad) {
  auto closed = FreeLocalPort();  // nothing listens there once the probe closed it
  ASSERT_TRUE(closed);
  for (bool same_tab : {false, true}) {
    SCOPED_TRACE(same_tab ? "same tab" : "new session");
    OpenLinkNode node(OpenLinkConfig{.InBrowserId = Var{"b", "Message"},
                                     .InPageId = Var{"p", "Message"},
                                     .InUrl = Var{"u", "Message"},
                                     .OutPageId = Var{"page", "Message"},
                                     .OptSameTab = same_tab,
                                     .OptTimeout = 30});
    // The address has no scheme. The refusal expected below shows that it is completed and tried,
    // not turned down as malformed.
    auto out = node.OnMessage(
        {}, json{{"b", browser_}, {"p", page_}, {"u", "127.0.0.1:" + std::to_string(*closed) + "/"}}.dump());
    ASSERT_FALSE(out) << "the browser's error page is no loaded page";
    EXPECT_EQ(out.error().Code, "Core.Browser.OpenLink.ErrPageNavigate");
    // Chromium's own name for the error has to be in the message in both rounds, whichever way the
    // driver reported it.
    EXPECT_NE(out.error().Message.find("net::ERR_CONNECTION_REFUSED"), std::string::npos)
        << out.error().Message;
  }
  Load("form.html");  // a page that loads still counts as loaded
  EXPECT_EQ(Script("return document.title"), "Form");
}

TEST_F(BrowserPeerTest, AWindowedBrowserWithoutADisplayNamesTheDriversLog) {
  // Copied into a string, because the pointer from getenv may not be used after the variable has
  // been changed.
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  OpenBrowserNode open(OpenBrowserConfig{.OutBrowserId = Var{"browser", "Message"}, .OptBrowser = "chrome"});
  // Opening succeeds without a display, since the browser itself starts with the first page. The
  // driver is started while DISPLAY is missing and passes that environment on, so it can be
  // restored right after this line.
  json opened = Run(open, "{}");
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  std::string windowed = opened["browser"];
  OpenLinkNode link(OpenLinkConfig{.InBrowserId = Var{"b", "Message"},
                                   .InUrl = Var{base_ + "/form.html", "Custom"},
                                   .OutPageId = Var{"page", "Message"}});
  auto out = link.OnMessage({}, json{{"b", windowed}}.dump());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Code, "Core.Browser.OpenLink.ErrNewPage");
  const std::string mark = "(the driver's log: ";
  auto at = out.error().Message.find(mark);
  ASSERT_NE(at, std::string::npos) << out.error().Message;
  // The message ends with the path and a closing bracket, so the path is what follows the mark,
  // less its last character.
  std::string log = out.error().Message.substr(at + mark.size());
  log.pop_back();  // ")"
  EXPECT_TRUE(fs::path(log).filename().string().starts_with("chromedriver-")) << log;
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Missing X server or $DISPLAY"), std::string::npos) << text;
  // The page failed but the driver is still running, so it is closed here.
  CloseBrowserNode close(CloseBrowserConfig{.InBrowserId = Var{"b", "Message"}});
  Run(close, json{{"b", windowed}}.dump());
}

// Two sessions whose pages never finish loading (a script that loops for ever): closing their browser
// takes a few seconds, not the driver's long time-outs one after the other.
TEST_F(BrowserPeerTest, ClosingABrowserWithHangingPagesIsPrompt) {
  // The name is in lower case here and "HeadlessChrome" in the suite's set-up, so the case of the
  // browser's name does not matter.
  OpenBrowserNode open(
      OpenBrowserConfig{.OutBrowserId = Var{"browser", "Message"}, .OptBrowser = "headlesschrome"});
  std::string hanging = Run(open, "{}")["browser"];
  OpenLinkNode link(OpenLinkConfig{.InBrowserId = Var{"b", "Message"},
                                   .InUrl = Var{base_ + "/hang.html", "Custom"},
                                   .OutPageId = Var{"page", "Message"},
                                   .OptTimeout = 2});
  // Each round fails after the node's limit of 2 s and leaves a session behind whose page is still
  // busy, so the close has two of them to deal with.
  for (int i = 0; i < 2; ++i) {
    auto out = link.OnMessage({}, json{{"b", hanging}}.dump());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Code, "Core.Browser.OpenLink.ErrTimeout");
  }
  // Read before the close, because the id can no longer be looked up after it.
  std::string url = (*GetWebDriver(hanging))->url();
  CloseBrowserNode close(CloseBrowserConfig{.InBrowserId = Var{"b", "Message"}});
  auto start = std::chrono::steady_clock::now();
  Run(close, json{{"b", hanging}}.dump());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 7s);
  // The driver has to be gone as well, not just forgotten: its address must not answer within 2 s.
  EXPECT_FALSE(WebDriverCall("GET", url + "/status", nullptr, 2s));
  EXPECT_EQ(Script("return 1 + 1"), "2");  // the shared browser goes on
}

// Last: it stops browsers. A second browser (a service without sessions) is closed by browser-close;
// then flow stop ends the first with its sessions.
TEST_F(BrowserPeerTest, ZZBrowsersEndAtCloseAndAtFlowStop) {
  OpenBrowserNode open(
      OpenBrowserConfig{.OutBrowserId = Var{"browser", "Message"}, .OptBrowser = "headlesschrome"});
  json opened = Run(open, "{}");
  std::string second = opened["browser"];
  ASSERT_NE(second, browser_);
  // Registers a page whose session the driver does not know. The close has to succeed all the same
  // and drop the page's id.
  std::string alias =
      AddPage(second, std::make_shared<Session>((*GetWebDriver(second))->url() + "/session/none"));
  std::string service_url = (*GetWebDriver(second))->url();
  // The service answers before the close, which gives the failed call after it its meaning.
  ASSERT_TRUE(WebDriverCall("GET", service_url + "/status", nullptr));

  CloseBrowserNode close(CloseBrowserConfig{.InBrowserId = Var{"b", "Message"}});
  Run(close, json{{"b", second}}.dump());
  EXPECT_FALSE(GetPage(alias));
  EXPECT_FALSE(WebDriverCall("GET", service_url + "/status", nullptr, 2s));
  // The id is forgotten after the first close, so a second one fails and names the reason.
  EXPECT_EQ(Failure(close, json{{"b", second}}.dump()),
            std::make_pair(std::string("Core.Browser.Close.ErrBrowserId"), std::string("ID not found")));
  // The first browser is untouched.
  EXPECT_EQ(Script("return 1 + 1"), "2");

  // Firefox has no driver here: a clear failure, nothing started.
  OpenBrowserNode firefox(OpenBrowserConfig{.OptBrowser = "FIREFOX"});
  // The upper-case name is recognised, so the failure concerns the missing driver program and not
  // an unknown browser.
  auto ff = Failure(firefox, "{}");
  EXPECT_EQ(ff.first, "Core.Browser.Open.ErrStart");
  EXPECT_TRUE(ff.second.starts_with("GeckoDriver executable not found in your PATH")) << ff.second;

  // Taken before the stop, because the browser's id leads nowhere after it.
  std::string first_url = (*GetWebDriver(browser_))->url();
  auto session_url = (*GetPage(page_))->url();
  runtime::testing::LogCapture quiet;
  runtime::Start();
  runtime::Stop();  // the package's stop hook stops every browser
  // The stop has to clear both registries, the drivers and the pages. The call below then checks
  // that the process behind the address has ended too.
  EXPECT_EQ(DriverCount(), 0u);
  EXPECT_FALSE(GetPage(page_));
  EXPECT_FALSE(WebDriverCall("GET", first_url + "/status", nullptr, 2s));
  // Nothing of the browsers is left: their profile folders went with them.
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("kelvardine-browser-")) << entry.path();
}

}  // namespace
}  // namespace kv::nodes::browser

// Selector types to locators, the escaping they rely on, key names, window order and the URL scheme rule.
#include "nodes/browser/selector.h"

#include <gtest/gtest.h>

#include "nodes/browser/elements.h"
#include "nodes/browser/navigation.h"
#include "nodes/browser/page_tools.h"

namespace kv::nodes::browser {
namespace {

// Checks the pure rules behind the browser nodes, with no driver or browser running: text goes in
// and the exact locator, script, key code, window or URL is compared. The first test is a table of
// selector types in which a missing locator means the type must be refused; matching is exact, so
// "ID" and a bare "xpath" are refused too. The rest pin edge cases one rule at a time.
TEST(SelectorTest, MapsEachTypeToOneLocator) {
  struct Case {
    std::string_view type;
    std::string selector;
    bool with_label;
    std::optional<Locator> want;
  } cases[] = {
      {"id", "main", true, Locator{"css selector", "#main"}},
      {"id", "a b", true, Locator{"css selector", "#a\\ b"}},
      {"id", "1st", true, Locator{"css selector", "#\\31 st"}},
      {"css", "btn", true, Locator{"css selector", ".btn"}},
      {"css", ".btn", true, Locator{"css selector", ".\\.btn"}},  // a bare class name: the dot is part of it
      {"name", "q\"x", true, Locator{"css selector", "*[name=\"q\\\"x\"]"}},
      {"label", "First name", true,
       Locator{"xpath",
               "//input[@id=(//label[normalize-space()=\"First name\"]/@for)] | "
               "//label[normalize-space()=\"First name\"]/input"}},
      {"label", "First name", false, std::nullopt},
      {"xpath:img", "//img[1]", false, Locator{"xpath", "//img[1]"}},
      {"xpath:idRelative", "//*[@id='x']/a", false, Locator{"xpath", "//*[@id='x']/a"}},
      {"ID", "main", true, std::nullopt},
      {"", "main", true, std::nullopt},
      {"xpath", "//a", true, std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the type and selector in a failure message, since the cases share the same checks.
    SCOPED_TRACE(std::string(c.type) + " " + c.selector);
    auto got = ToLocator(c.type, c.selector, c.with_label);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // Refusal was expected and confirmed by the line above, so there is no locator to compare.
    if (!got) continue;
    EXPECT_EQ(got->strategy, c.want->strategy);
    EXPECT_EQ(got->value, c.want->value);
  }
}

TEST(SelectorTest, QuotesXPathTextOfAnyKind) {
  EXPECT_EQ(XPathLiteral("plain"), "\"plain\"");
  EXPECT_EQ(XPathLiteral("say \"hi\""), "'say \"hi\"'");
  // Mixed quotes force the concat form: each double quote becomes an argument of its own, and the
  // single quote stays inside a double-quoted piece.
  EXPECT_EQ(XPathLiteral("it's \"x\""), "concat(\"it's \",'\"',\"x\",'\"')");
}

TEST(KeyCodeTest, KnowsTheTableAndNothingElse) {
  EXPECT_EQ(KeyCode("tab"), "\xEE\x80\x84");
  // Two names may share one code, while the upper-case spelling below is unknown.
  EXPECT_EQ(KeyCode("up"), KeyCode("arrow_up"));
  EXPECT_EQ(KeyCode("arrow_down"), "\xEE\x80\x95");
  EXPECT_FALSE(KeyCode("ARROW_UP"));
  EXPECT_FALSE(KeyCode(""));
}

// The order is that of the sorted handles, not of the list: C is last among A, B, C and wraps to
// A, while A moves on to B. A current window that is not in the list is returned unchanged.
TEST(NavigationRulesTest, NextWindowWrapsInTextOrder) {
  EXPECT_EQ(NextWindow({"C", "A", "B"}, "C"), "A");
  EXPECT_EQ(NextWindow({"C", "A", "B"}, "A"), "B");
  EXPECT_EQ(NextWindow({"C", "A"}, "Z"), "Z");
}

TEST(NavigationRulesTest, PutsHttpInFrontUnlessTheSchemeIsThereInLowerCase) {
  EXPECT_EQ(WithScheme("example.test"), "http://example.test");
  // An upper-case scheme is not recognised, so the prefix is added a second time.
  EXPECT_EQ(WithScheme("HTTP://example.test"), "http://HTTP://example.test");
  EXPECT_EQ(WithScheme("https://example.test/x"), "https://example.test/x");
  EXPECT_EQ(WithScheme("http://127.0.0.1:1/"), "http://127.0.0.1:1/");
}

TEST(OpenLinkTest, TimeoutZeroOrMissingBecomesSixty) {
  OpenLinkConfig c;
  // The adjustment happens while the node is constructed, so it shows in the node's own config.
  EXPECT_EQ(OpenLinkNode(c).config().OptTimeout, 60);
  c.OptTimeout = 5;
  EXPECT_EQ(OpenLinkNode(c).config().OptTimeout, 5);
}

TEST(DataUrlTest, DecodesBase64AndRefusesOtherSources) {
  // The line break inside the data must be skipped for this to decode.
  auto ok = DecodeDataUrl("data:image/png;base64,aGVs\nbG8=");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "hello");
  auto svg = DecodeDataUrl("data:image/svg+xml,<svg/>");
  ASSERT_FALSE(svg);
  EXPECT_EQ(svg.error().text, "Invalid Image");
  // The marker is present but '@' is outside the base64 alphabet, so this fails in decoding rather
  // than with "Invalid Image".
  EXPECT_FALSE(DecodeDataUrl("data:image/png;base64,@@@"));
}

TEST(RunScriptTest, WrapsTheMessageAndTheBody) {
  // The whole text is compared, so a change in spacing or semicolons of the wrapper fails here.
  EXPECT_EQ(WrapScript(R"({"a":41})", "return msg.a + 1"),
            "return (function() { var msg = {\"a\":41};return msg.a + 1; }).apply(this, arguments);");
}

}  // namespace
}  // namespace kv::nodes::browser

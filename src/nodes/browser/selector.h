// Selector types of the element nodes and the element search they make: a selector type and text become
// one WebDriver locator, and a search succeeds only when exactly one element matches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "nodes/browser/webdriver.h"
#include "platform/result.h"

namespace kv::nodes::browser {

struct Locator {
  std::string strategy;  // a W3C locator strategy: "css selector" or "xpath"
  std::string value;
};

// The locator for a selector type (compared exactly): "id" (the element whose id is S), "css" (elements
// having the one class name S; a leading dot is part of the name, so ".btn" matches nothing), "name",
// "label" (an input named by a label whose whitespace-normalised text is S: by its for= or by nesting;
// only when with_label), and the six "xpath:..." types (S is the XPath). nullopt for any other type.
std::optional<Locator> ToLocator(std::string_view type, const std::string& selector, bool with_label);

// S escaped as a CSS identifier (the CSS.escape rules), usable after "#" or "." and inside quotes.
std::string CssEscape(std::string_view s);
// S as an XPath string literal: "S", 'S', or a concat() when it holds both kinds of quote.
std::string XPathLiteral(std::string_view s);

// The one element matching the locator in the session's current window and frame: "element not found"
// when none does, "ambiguous find" when several do, the client's text when the command fails.
Result<std::string> FindOne(Session& page, const Locator& locator,
                            const std::optional<std::string>& parent = std::nullopt);

}  // namespace kv::nodes::browser

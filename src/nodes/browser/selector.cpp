// Selector types to W3C locators, and the single-element search.
#include "nodes/browser/selector.h"

#include <cstdio>
#include <vector>

namespace kv::nodes::browser {

// Builds locators out of user text so that quotes, dots and spaces in it stay part of the text and
// cannot change the query around it. ToLocator picks a strategy by selector type, sending names
// and ids through the CSS escaping and label texts through the XPath quoting, while XPath
// selectors go through untouched. FindOne then runs the locator and insists on a single match.
std::string CssEscape(std::string_view s) {
  std::string out;
  // The space ends the escape; without it, following hex digits would be read as part of the code.
  // "1st" becomes "\31 st", since '1' is 0x31.
  auto hex = [&](unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\%x ", static_cast<unsigned>(c));
    out += buf;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // CSS cannot express a NUL, so it is replaced by U+FFFD, written here as its three UTF-8
    // bytes.
    if (c == 0) {
      out += "\xEF\xBF\xBD";
    } else if (c < 0x20 || c == 0x7f) {
      hex(c);
    } else if (c >= '0' && c <= '9' && (i == 0 || (i == 1 && s[0] == '-'))) {
      hex(c);
    } else if (i == 0 && c == '-' && s.size() == 1) {
      out += "\\-";
    } else if (c >= 0x80 || c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
               (c >= 'A' && c <= 'Z')) {
      // Bytes from 0x80 up are copied as they are, which keeps multi-byte UTF-8 characters whole.
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// XPath 1.0 has no escape inside a string literal, so text with both quote kinds has to be joined
// from pieces.
std::string XPathLiteral(std::string_view s) {
  if (s.find('"') == std::string_view::npos) return "\"" + std::string(s) + "\"";
  if (s.find('\'') == std::string_view::npos) return "'" + std::string(s) + "'";
  std::vector<std::string> args;
  std::size_t start = 0;
  while (true) {
    std::size_t q = s.find('"', start);
    std::string_view part = s.substr(start, q == std::string_view::npos ? std::string_view::npos : q - start);
    // Empty pieces are skipped, so "a' (starting with the double quote) gives concat('"',"a'"). At
    // least two arguments remain, as concat requires: one double quote and the piece holding the
    // single quote.
    if (!part.empty()) args.push_back("\"" + std::string(part) + "\"");
    if (q == std::string_view::npos) break;
    args.push_back("'\"'");
    start = q + 1;
  }
  std::string out = "concat(";
  for (std::size_t i = 0; i < args.size(); ++i) out += (i ? "," : "") + args[i];
  return out + ")";
}

std::optional<Locator> ToLocator(std::string_view type, const std::string& selector, bool with_label) {
  if (type == "id") return Locator{"css selector", "#" + CssEscape(selector)};
  if (type == "css") return Locator{"css selector", "." + CssEscape(selector)};
  if (type == "name") return Locator{"css selector", "*[name=\"" + CssEscape(selector) + "\"]"};
  if (type == "label") {
    if (!with_label) return std::nullopt;
    std::string lit = XPathLiteral(selector);
    // The first half follows the label's for= to an input, the second takes an input directly
    // inside the label. A union holds each node once, so an input matching both ways still counts
    // as one for FindOne.
    return Locator{"xpath", "//input[@id=(//label[normalize-space()=" + lit +
                                "]/@for)] | //label[normalize-space()=" + lit + "]/input"};
  }
  static constexpr std::string_view kXPathTypes[] = {
      "xpath:img", "xpath:link", "xpath:href", "xpath:position", "xpath:attributes", "xpath:idRelative"};
  for (auto t : kXPathTypes)
    if (type == t) return Locator{"xpath", selector};
  return std::nullopt;
}

Result<std::string> FindOne(Session& page, const Locator& locator, const std::optional<std::string>& parent) {
  auto found = page.FindElements(locator.strategy, locator.value, parent);
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return Fail("element not found");
  // Several matches are an error, so a caller does not act on an arbitrary first one.
  if (found->size() > 1) return Fail("ambiguous find");
  return found->front();
}

}  // namespace kv::nodes::browser

// The element nodes' behaviour.
#include "nodes/browser/elements.h"

#include <utility>

#include "json/utf8.h"
#include "nodes/browser/selector.h"
#include "nodes/browser/tables.h"
#include "runtime/value.h"

namespace kv::nodes::browser {
namespace {

using runtime::Failed;
using runtime::Outcome;
using runtime::Reply;

// A WebDriver key: a code point of U+E000..U+E03F.
std::string Key(char32_t cp) { return json::utf8::Encode(cp); }

// The codes of one element node's look-up.
struct ElementCodes {
  std::string prefix;         // of the page look-up
  std::string selector;       // empty selector
  std::string selector_type;  // unknown type
  std::string elements;       // no element found
  std::string type_message = "Unknown selector type";
};

Outcome<std::string> ReadSelector(std::string_view raw, const OptVar& ref, const std::string& code) {
  auto s = runtime::GetStringValue(raw, ref);
  if (!s) return std::unexpected(s.error());
  if (s->empty()) return Failed(code, "Selector can not be empty");
  return *s;
}

// The selector's type checked, then the one element it finds on the page.
Outcome<std::string> Locate(Session& page, const std::string& type, const std::string& selector,
                            bool with_label, const ElementCodes& codes) {
  auto l = ToLocator(type, selector, with_label);
  if (!l) return Failed(codes.selector_type, codes.type_message);
  auto element = FindOne(page, *l);
  if (!element) return Failed(codes.elements, element.error().text);
  return *element;
}

// The look-up most element nodes make before their action, in this order: the page, the selector (empty
// refused), its type, the element.
struct Found {
  std::shared_ptr<Session> page;
  std::string element;
};
Outcome<Found> FindElement(std::string_view raw, const ElementTarget& target, bool with_label,
                           const ElementCodes& codes) {
  auto page = LookupPage(raw, target.InPageId, codes.prefix);
  if (!page) return std::unexpected(page.error());
  auto selector = ReadSelector(raw, target.InSelector, codes.selector);
  if (!selector) return std::unexpected(selector.error());
  auto element = Locate(**page, target.InSelectorType, *selector, with_label, codes);
  if (!element) return std::unexpected(element.error());
  return Found{std::move(*page), std::move(*element)};
}

}  // namespace

std::optional<std::string> KeyCode(std::string_view name) {
  static const std::pair<std::string_view, unsigned> kKeys[] = {
      {"tab", 0xE004},     {"enter", 0xE007},      {"shift", 0xE008},  {"control", 0xE009},
      {"alt", 0xE00A},     {"pause", 0xE00B},      {"escape", 0xE00C}, {"space", 0xE00D},
      {"page_up", 0xE00E}, {"page_down", 0xE00F},  {"left", 0xE012},   {"arrow_left", 0xE012},
      {"up", 0xE013},      {"arrow_up", 0xE013},   {"right", 0xE014},  {"arrow_right", 0xE014},
      {"down", 0xE015},    {"arrow_down", 0xE015},
  };
  for (const auto& [n, cp] : kKeys)
    if (n == name) return Key(cp);
  return std::nullopt;
}

Outcome<Reply> ClickElementNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json&) {
  const ElementCodes codes{"Core.Browser.ClickElement", "Core.Browser.ClickElement.ErrSelector",
                           "Core.Browser.ClickElement.ErrSelectorType",
                           "Core.Browser.ClickElement.ErrElements"};
  auto found = FindElement(raw, config_.Target, true, codes);
  if (!found) return std::unexpected(found.error());
  auto& [page, element] = *found;
  if (config_.OptClickType == "singleClick") {
    if (auto r = page->Click(element); !r)
      return Failed("Core.Browser.ClickElement.ErrClick", r.error().text);
    return Reply::PassOn();
  }
  if (config_.OptClickType == "doubleClick") {
    if (auto r = page->DoubleClick(element); !r)
      return Failed("Core.Browser.ClickElement.ErrDoubleClick", r.error().text);
    return Reply::PassOn();
  }
  return Failed("Core.Browser.ClickElement.ClickType", "Unknown click type");
}

Outcome<Reply> TypeElementNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json&) {
  const ElementCodes codes{"Core.Browser.TypeText", "Core.Browser.TypeElement.ErrSelector",
                           "Core.Browser.TypeElement.ErrSelectorType",
                           "Core.Browser.TypeElement.ErrElements"};
  auto page = LookupPage(raw, config_.Target.InPageId, codes.prefix);
  if (!page) return std::unexpected(page.error());
  auto selector = ReadSelector(raw, config_.Target.InSelector, codes.selector);
  if (!selector) return std::unexpected(selector.error());
  auto text = runtime::GetStringValue(raw, config_.InText);
  if (!text) return std::unexpected(text.error());
  auto element = Locate(**page, config_.Target.InSelectorType, *selector, false, codes);
  if (!element) return std::unexpected(element.error());
  // The typing itself is best effort: once the element was found the node succeeds.
  if (config_.OptClearText) {
    (void)(*page)->SendKeys(*element, Key(0xE009) + "a");
    (void)(*page)->SendKeys(*element, Key(0xE017));
    (void)(*page)->Clear(*element);
  }
  (void)(*page)->SendKeys(*element, *text);
  if (config_.OptEnter) (void)(*page)->SendKeys(*element, Key(0xE007));
  return Reply::PassOn();
}

Outcome<Reply> SetValueNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json&) {
  const ElementCodes codes{"Core.Browser.SetValue", "Core.Browser.SetValue.ErrSelector",
                           "Core.Browser.SetValue.ErrSelectorType", "Core.Browser.SetValue.ErrElements"};
  auto found = FindElement(raw, config_.Target, true, codes);
  if (!found) return std::unexpected(found.error());
  auto& [page, element] = *found;
  auto value = runtime::GetStringValue(raw, config_.InValue);
  if (!value) return std::unexpected(value.error());
  if (page->TagName(element).value_or("") != "input")
    return Failed("Core.Browser.SetValue.ErrType", "Not an input element");
  if (auto r = page->Clear(element); !r) return Failed("Core.Browser.SetValue.ErrElements", r.error().text);
  if (auto r = page->SendKeys(element, *value); !r)
    return Failed("Core.Browser.SetValue.ErrElements", r.error().text);
  return Reply::PassOn();
}

Outcome<Reply> GetValueNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json& msg) {
  const ElementCodes codes{"Core.Browser.GetValue", "Core.Browser.GetValue.ErrSelector",
                           "Core.Browser.GetValue.ErrSelectorType", "Core.Browser.GetValue.ErrElements"};
  auto found = FindElement(raw, config_.Target, false, codes);
  if (!found) return std::unexpected(found.error());
  auto& [page, element] = *found;
  auto tag = page->TagName(element);
  if (!tag) return Failed("Core.Browser.GetValue.ErrGetName", tag.error().text);
  auto attribute = runtime::GetStringValue(raw, config_.InAttribute);
  if (!attribute) return std::unexpected(attribute.error());
  std::string value;
  if (!attribute->empty() || *tag == "input") {
    auto a = page->Attribute(element, attribute->empty() ? "value" : *attribute);
    if (!a) return Failed("Core.Browser.GetValue.ErrAttribute", a.error().text);
    value = *a;
  } else {
    auto t = page->Text(element);
    if (!t) return Failed("Core.Browser.GetValue.ErrText", t.error().text);
    value = *t;
  }
  if (auto w = runtime::SetStringValue(msg, config_.OutValue, value); !w) return std::unexpected(w.error());
  return Reply::Encode();
}

Outcome<Reply> SelectElementNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json&) {
  constexpr const char* kSelect = "Core.Browser.Select.ErrSelect";
  const ElementCodes codes{"Core.Browser.Select", "Core.Browser.Select.ErrSelector",
                           "Core.Browser.Select.ErrSelectorType", kSelect, "Undefined SelectorType!"};
  auto page = LookupPage(raw, config_.Target.InPageId, codes.prefix);
  if (!page) return std::unexpected(page.error());
  auto value = runtime::GetStringValue(raw, config_.InValue);
  if (!value) return std::unexpected(value.error());
  if (value->empty()) return Failed("Core.Browser.Select.ErrValue", "Value can not be empty");
  auto selector = ReadSelector(raw, config_.Target.InSelector, codes.selector);
  if (!selector) return std::unexpected(selector.error());
  auto element = Locate(**page, config_.Target.InSelectorType, *selector, false, codes);
  if (!element) return std::unexpected(element.error());
  auto options =
      (*page)->FindElements("xpath", "./option[normalize-space()=" + XPathLiteral(*value) + "]", *element);
  if (!options) return Failed(kSelect, options.error().text);
  if (options->empty()) return Failed(kSelect, "no options with text \"" + *value + "\" found");
  for (const auto& option : *options)
    if (auto r = (*page)->Click(option); !r) return Failed(kSelect, r.error().text);
  return Reply::PassOn();
}

Outcome<Reply> SendKeysNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json&) {
  const ElementCodes codes{"Core.Browser.SendKey", "Core.Browser.SendKeys.ErrSelector",
                           "Core.Browser.SendKeys.ErrSelectorType", "Core.Browser.SendKeys.ErrElements"};
  auto found = FindElement(raw, config_.Target, true, codes);
  if (!found) return std::unexpected(found.error());
  auto key = KeyCode(config_.OptKeyType);
  if (!key) return Failed("Core.Browser.SendKeys.KeyType", "Unknown key type");
  (void)found->page->SendKeys(found->element, *key);  // best effort, as typing is
  return Reply::PassOn();
}

Outcome<Reply> SwitchFrameNode::Work(const runtime::Context&, std::string_view raw, nlohmann::json&) {
  const ElementCodes codes{"Core.Browser.SwitchFrame", "Core.Browser.SwitchFrame.ErrSelector",
                           "Core.Browser.SwitchFrame.ErrSelectorType",
                           "Core.Browser.SwitchFrame.SwitchToFrame"};
  auto page = LookupPage(raw, config_.Target.InPageId, codes.prefix);
  if (!page) return std::unexpected(page.error());
  if (config_.InRootFrame) {
    if (auto r = (*page)->SwitchFrame(std::nullopt); !r)
      return Failed("Core.Browser.SwitchFrame.ErrSelector", r.error().text);
    return Reply::PassOn();
  }
  auto selector = ReadSelector(raw, config_.Target.InSelector, codes.selector);
  if (!selector) return std::unexpected(selector.error());
  auto element = Locate(**page, config_.Target.InSelectorType, *selector, true, codes);
  if (!element) return std::unexpected(element.error());
  if (auto r = (*page)->SwitchFrame(*element); !r)
    return Failed("Core.Browser.SwitchFrame.SwitchToFrame", r.error().text);
  return Reply::PassOn();
}

}  // namespace kv::nodes::browser

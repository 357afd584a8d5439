// The node types that address elements of another application's window (buttons, labels, check boxes,
// selection lists, text fields). This system offers no such access: each node is created normally from
// its configuration and fails every message at once with its own code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/worker.h"

namespace kv::nodes::desktop {

// The window and element description the designer writes; decoded, not used.
struct ElementFields {
  std::string WindowTitleName;
  std::string WindowClassName;
  std::string ElementName;
  std::string AutomationId;
  std::int64_t ControlTypeId = 0;
};
KV_JSON_RECORD(ElementFields, KV_FIELD(WindowTitleName), KV_FIELD(WindowClassName), KV_FIELD(ElementName),
               KV_FIELD(AutomationId), KV_FIELD(ControlTypeId))

struct ClickElementNodeConfig {
  runtime::CommonProperties Common;
  ElementFields Element;
};
KV_JSON_RECORD(ClickElementNodeConfig, KV_EMBED(Common), KV_EMBED(Element))

using GetCheckboxNodeConfig = ClickElementNodeConfig;
using GetLabelNodeConfig = ClickElementNodeConfig;
using GetSelectionNodeConfig = ClickElementNodeConfig;

struct GetTextNodeConfig {
  runtime::CommonProperties Common;
  std::string WindowTitleName;
  std::string WindowClassName;
  std::string ElementName;
  std::string AutomationId;
  std::string GetTextValue;
  std::int64_t ControlTypeId = 0;
};
KV_JSON_RECORD(GetTextNodeConfig, KV_EMBED(Common), KV_FIELD(WindowTitleName), KV_FIELD(WindowClassName),
               KV_FIELD(ElementName), KV_FIELD(AutomationId), KV_FIELD(GetTextValue), KV_FIELD(ControlTypeId))

// `action` and `value` are the nodes' own state, never filled from the configuration.
struct SetCheckboxNodeConfig {
  runtime::CommonProperties Common;
  std::string action;
  ElementFields Element;
};
KV_JSON_RECORD(SetCheckboxNodeConfig, KV_EMBED(Common), KV_EMBED(Element))

struct SetSelectionNodeConfig {
  runtime::CommonProperties Common;
  ElementFields Element;
  std::string value;
};
KV_JSON_RECORD(SetSelectionNodeConfig, KV_EMBED(Common), KV_EMBED(Element))

struct SetTextNodeConfig {
  runtime::CommonProperties Common;
  ElementFields Element;
  std::string Text;
};
KV_JSON_RECORD(SetTextNodeConfig, KV_EMBED(Common), KV_EMBED(Element), KV_FIELD(Text))

inline constexpr std::string_view kNotSupported = "node is not supported on this os";
inline constexpr std::string_view kNotImplemented = "node is not implemented on this os";

// What an element node type is: the beginning of its codes and its fixed failure text.
struct ElementKind {
  std::string_view code;
  std::string_view message;
};

// A node of the element type K: "<code>.ErrOnCreate" "Config parse error" for a configuration that does
// not decode, and every message fails with K's code and text. The message is not decoded, no delay is
// slept and ContinueOnError has no effect. `runtime::MakeFactory<ElementNode<K, Config>>()` is its factory.
template <const ElementKind& K, class Config>
class ElementNode : public runtime::Node {
 public:
  using Record = Config;
  explicit ElementNode(Config config) : config_(std::move(config)) {}
  static runtime::NodeCodes Codes() { return runtime::NodeCodes::Of(K.code); }
  runtime::Outcome<> OnClose(const runtime::Context&) override { return {}; }
  runtime::Outcome<runtime::Output> OnMessage(const runtime::Context&, std::string_view) override {
    return runtime::Failed(std::string(K.code), std::string(K.message));
  }
  const Config& config() const { return config_; }

 private:
  Config config_;
};

inline constexpr ElementKind kSetText{"Core.Desktop.SetText", kNotSupported};
inline constexpr ElementKind kGetText{"Core.Desktop.GetText", kNotImplemented};
inline constexpr ElementKind kSetSelection{"Core.Desktop.SetSelection", kNotSupported};
inline constexpr ElementKind kGetSelection{"Core.Desktop.GetSelection", kNotSupported};
inline constexpr ElementKind kClickElement{"Core.Desktop.ClickElement", kNotSupported};
inline constexpr ElementKind kGetLabel{"Core.Desktop.GetLabel", kNotSupported};
inline constexpr ElementKind kSetCheckbox{"Core.Desktop.SetCheckbox", kNotImplemented};
inline constexpr ElementKind kGetCheckbox{"Core.Desktop.GetCheckbox", kNotSupported};

using SetTextNode = ElementNode<kSetText, SetTextNodeConfig>;
using GetTextNode = ElementNode<kGetText, GetTextNodeConfig>;
using SetSelectionNode = ElementNode<kSetSelection, SetSelectionNodeConfig>;
using GetSelectionNode = ElementNode<kGetSelection, GetSelectionNodeConfig>;
using ClickElementNode = ElementNode<kClickElement, ClickElementNodeConfig>;
using GetLabelNode = ElementNode<kGetLabel, GetLabelNodeConfig>;
using SetCheckboxNode = ElementNode<kSetCheckbox, SetCheckboxNodeConfig>;
using GetCheckboxNode = ElementNode<kGetCheckbox, GetCheckboxNodeConfig>;

}  // namespace kv::nodes::desktop

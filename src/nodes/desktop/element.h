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

// The message is not decoded, no delay is slept and ContinueOnError has no effect.
template <class Config>
class ElementNode : public runtime::Node {
 public:
  ElementNode(Config config, std::string code, std::string message)
      : config_(std::move(config)), code_(std::move(code)), message_(std::move(message)) {}
  runtime::Outcome<> OnClose(const runtime::Context&) override { return {}; }
  runtime::Outcome<runtime::Output> OnMessage(const runtime::Context&, std::string_view) override {
    return runtime::Failed(code_, message_);
  }
  const Config& config() const { return config_; }

 private:
  Config config_;
  std::string code_;
  std::string message_;
};

// Decodes the configuration (failure: "<code>.ErrOnCreate" "Config parse error") and registers the node.
template <class Config>
class ElementNodeFactory : public runtime::NodeFactory {
 public:
  ElementNodeFactory(std::string code, std::string message)
      : code_(std::move(code)), message_(std::move(message)) {}
  runtime::Outcome<> OnCreate(const runtime::Context&, std::string_view config) override {
    auto rec = runtime::DecodeConfig<Config>(config, code_ + ".ErrOnCreate");
    if (!rec) return std::unexpected(std::move(rec).error());
    runtime::CommonProperties common = rec->Common;
    runtime::CreateNode(common.Scope, common.Guid, common.Name,
                        std::make_shared<ElementNode<Config>>(std::move(*rec), code_, message_));
    return {};
  }

 private:
  std::string code_;
  std::string message_;
};

inline constexpr std::string_view kNotSupported = "node is not supported on this os";
inline constexpr std::string_view kNotImplemented = "node is not implemented on this os";

// The factory of an element node type: its code and its fixed failure text.
template <class Config>
std::shared_ptr<runtime::NodeFactory> MakeElementFactory(std::string code, std::string_view message) {
  return std::make_shared<ElementNodeFactory<Config>>(std::move(code), std::string(message));
}

}  // namespace kv::nodes::desktop

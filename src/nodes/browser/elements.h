// The element nodes: each finds one element of a page by a selector and acts on it (click, type, fill,
// read, select an option, send a key, enter a frame).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::browser {

using OptVar = std::optional<runtime::Var>;

// The element every element node acts on: the page, the selector and its type.
struct ElementTarget {
  OptVar InPageId;
  std::string InSelectorType;
  OptVar InSelector;
};
KV_JSON_RECORD(ElementTarget, KV_FIELD(InPageId), KV_FIELD(InSelectorType), KV_FIELD(InSelector))

struct ClickElementConfig {
  runtime::CommonProperties Common;
  ElementTarget Target;
  std::string OptClickType;  // "singleClick" or "doubleClick"
};
KV_JSON_RECORD(ClickElementConfig, KV_EMBED(Common), KV_EMBED(Target), KV_FIELD(OptClickType))

struct TypeElementConfig {
  runtime::CommonProperties Common;
  ElementTarget Target;
  OptVar InText;
  bool OptEnter = false;
  bool OptClearText = false;
};
KV_JSON_RECORD(TypeElementConfig, KV_EMBED(Common), KV_EMBED(Target), KV_FIELD(InText), KV_FIELD(OptEnter),
               KV_FIELD(OptClearText))

struct SetValueConfig {
  runtime::CommonProperties Common;
  ElementTarget Target;
  OptVar InValue;
};
KV_JSON_RECORD(SetValueConfig, KV_EMBED(Common), KV_EMBED(Target), KV_FIELD(InValue))

struct GetValueConfig {
  runtime::CommonProperties Common;
  ElementTarget Target;
  OptVar InAttribute;
  OptVar OutValue;
};
KV_JSON_RECORD(GetValueConfig, KV_EMBED(Common), KV_EMBED(Target), KV_FIELD(InAttribute), KV_FIELD(OutValue))

struct SelectElementConfig {
  runtime::CommonProperties Common;
  ElementTarget Target;
  OptVar InValue;
};
KV_JSON_RECORD(SelectElementConfig, KV_EMBED(Common), KV_EMBED(Target), KV_FIELD(InValue))

struct SendKeysConfig {
  runtime::CommonProperties Common;
  ElementTarget Target;
  std::string OptKeyType;
};
KV_JSON_RECORD(SendKeysConfig, KV_EMBED(Common), KV_EMBED(Target), KV_FIELD(OptKeyType))

struct SwitchFrameConfig {
  runtime::CommonProperties Common;
  ElementTarget Target;
  bool InRootFrame = false;
};
KV_JSON_RECORD(SwitchFrameConfig, KV_EMBED(Common), KV_EMBED(Target), KV_FIELD(InRootFrame))

// The WebDriver key (one character, UTF-8) of a key name of browser-send-keys (exact); nullopt for a
// name not in the table.
std::optional<std::string> KeyCode(std::string_view name);

#define KV_BROWSER_NODE(Node, Config, ParseCode)                                                   \
  class Node : public runtime::WorkerNode {                                                        \
   public:                                                                                         \
    explicit Node(Config c) : WorkerNode(c.Common, ParseCode, ParseCode), config_(std::move(c)) {} \
                                                                                                   \
   protected:                                                                                      \
    runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,           \
                                          nlohmann::json& msg) override;                           \
                                                                                                   \
   private:                                                                                        \
    Config config_;                                                                                \
  };

KV_BROWSER_NODE(ClickElementNode, ClickElementConfig, "Core.Browser.ClickElement.OnMessage")
KV_BROWSER_NODE(TypeElementNode, TypeElementConfig, "Core.Browser.TypeText.ErrOnMessage")
KV_BROWSER_NODE(SetValueNode, SetValueConfig, "Core.Browser.SetValue.ErrOnMessage")
KV_BROWSER_NODE(GetValueNode, GetValueConfig, "Core.Browser.GetValue.OnMessage")
KV_BROWSER_NODE(SelectElementNode, SelectElementConfig, "Core.Browser.Select.ErrOnMessage")
KV_BROWSER_NODE(SendKeysNode, SendKeysConfig, "Core.Browser.SendKey.ErrOnMessage")
KV_BROWSER_NODE(SwitchFrameNode, SwitchFrameConfig, "Core.Browser.SwitchFrame.ErrOnMessage")

#define KV_BROWSER_FACTORY(Node, Config, CreateCode)                  \
  class Node##Factory : public runtime::RecordFactory<Node, Config> { \
   public:                                                            \
    Node##Factory() : RecordFactory(CreateCode) {}                    \
  };

KV_BROWSER_FACTORY(ClickElementNode, ClickElementConfig, "Core.Browser.ClickElement.ErrOnCreate")
KV_BROWSER_FACTORY(TypeElementNode, TypeElementConfig, "Core.Browser.TypeElement.ErrOnCreate")
KV_BROWSER_FACTORY(SetValueNode, SetValueConfig, "Core.Browser.SetValue.ErrOnCreate")
KV_BROWSER_FACTORY(GetValueNode, GetValueConfig, "Core.Browser.GetValue.ErrOnCreate")
KV_BROWSER_FACTORY(SelectElementNode, SelectElementConfig, "Core.Browser.Select.ErrOnCreate")
KV_BROWSER_FACTORY(SendKeysNode, SendKeysConfig, "Core.Browser.SendKey.ErrOnCreate")
KV_BROWSER_FACTORY(SwitchFrameNode, SwitchFrameConfig, "Core.Browser.SwitchFrame.ErrOnCreate")

}  // namespace kv::nodes::browser

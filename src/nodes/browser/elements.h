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

class ClickElementNode : public runtime::Worker<ClickElementNode, ClickElementConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Browser.ClickElement.ErrOnCreate",
                                     "Core.Browser.ClickElement.OnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};
class TypeElementNode : public runtime::Worker<TypeElementNode, TypeElementConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Browser.TypeElement.ErrOnCreate",
                                     "Core.Browser.TypeText.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};
class SetValueNode : public runtime::Worker<SetValueNode, SetValueConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Browser.SetValue.ErrOnCreate",
                                     "Core.Browser.SetValue.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};
class GetValueNode : public runtime::Worker<GetValueNode, GetValueConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Browser.GetValue.ErrOnCreate", "Core.Browser.GetValue.OnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};
class SelectElementNode : public runtime::Worker<SelectElementNode, SelectElementConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Browser.Select.ErrOnCreate", "Core.Browser.Select.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};
class SendKeysNode : public runtime::Worker<SendKeysNode, SendKeysConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Browser.SendKey.ErrOnCreate", "Core.Browser.SendKey.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};
class SwitchFrameNode : public runtime::Worker<SwitchFrameNode, SwitchFrameConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes() {
    return runtime::NodeCodes::Named("Core.Browser.SwitchFrame.ErrOnCreate",
                                     "Core.Browser.SwitchFrame.ErrOnMessage");
  }

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context&, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::browser

// The "keyboard-sendkeys" node type: taps one key, alone or with up to three modifier choices held; with
// an empty key, the last chosen name is the key and the names before it are its flags.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::keyboard {

struct SendKeysConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InKey;  // a single character or a key name; may be empty
  std::string OptMod1;                // modifier choices: empty or "_" for none, "win" for "command",
  std::string OptMod2;                // or one of the accepted names (IsModifierChoice)
  std::string OptMod3;
};
KV_JSON_RECORD(SendKeysConfig, KV_EMBED(Common), KV_FIELD(InKey), KV_FIELD(OptMod1), KV_FIELD(OptMod2),
               KV_FIELD(OptMod3))

// One of the 33 names a modifier slot accepts ("alt", "backspace", ..., "page up", "up"), exactly.
bool IsModifierChoice(std::string_view name);

// Never decodes the message, so a message that is not JSON still presses its key; ContinueOnError covers
// every failure. Failures: "Core.Keyboard.SendKeys.ErrKeyModifier" with "Invalid key modifier <slot>"
// for the first bad slot (after DelayBefore, before the key is read), or with the input layer's text
// when it refuses the combination ("Invalid key flag specified.", "Invalid key code specified.") or
// cannot reach the desktop; a key that cannot be read fails as the value reference gives it. A "win"
// choice is stored back as "command".
class SendKeysNode : public runtime::Worker<SendKeysNode, SendKeysConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes();
  const SendKeysConfig& config() const { return config_; }

 protected:
  std::optional<nlohmann::json> Decode(std::string_view) override { return nlohmann::json(); }
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::keyboard

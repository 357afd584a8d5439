// The "keyboard-typetext" node type: types a value as text at a chosen speed, optionally followed by
// Enter.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "json/decode.h"
#include "runtime/node.h"
#include "runtime/var.h"
#include "runtime/worker.h"

namespace kv::nodes::keyboard {

struct TypeTextConfig {
  runtime::CommonProperties Common;
  std::optional<runtime::Var> InText;  // what to type; any value
  std::int64_t OptCpm = 0;             // characters per minute, 0 to 1000; 0 types without pauses
  bool OptEnter = false;               // press Enter after the text
};
KV_JSON_RECORD(TypeTextConfig, KV_EMBED(Common), KV_FIELD(InText), KV_FIELD(OptCpm), KV_FIELD(OptEnter))

// The rate the layer is given for a speed: 1.5 * cpm in 32-bit floating point, cut towards zero.
std::int64_t TypingRate(std::int64_t cpm);

// A text value is typed as it is (nothing for an empty text), any other value in its default text form.
// Failures: "Core.Desktop.Keyboard.ErrOnMessage" "Message parse error" (even with ContinueOnError); the
// value reference's own failure; "Core.Desktop.Keyboard.ErrTypeText" with "CPM must be a positive number
// between 0 and 1000", or with the input layer's text when the desktop cannot be reached. A flow stop ends
// the typing at the next pause. No output: the input passes on.
class TypeTextNode : public runtime::Worker<TypeTextNode, TypeTextConfig> {
 public:
  using Worker::Worker;
  static runtime::NodeCodes Codes();

 protected:
  runtime::Outcome<runtime::Reply> Work(const runtime::Context& ctx, std::string_view raw,
                                        nlohmann::json& msg) override;
};

}  // namespace kv::nodes::keyboard

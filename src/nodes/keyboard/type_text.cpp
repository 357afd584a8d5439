// The type-text node's behaviour.
#include "nodes/keyboard/type_text.h"

#include <cmath>

#include "platform/keyboard.h"
#include "runtime/runstate.h"
#include "runtime/value.h"
#include "utils/text_form.h"

namespace kv::nodes::keyboard {

namespace {
// Types a value as text and can press Enter after it. Work resolves the value, checks the speed,
// makes the text and types it at the rate TypingRate gives; a failure at any step returns at once,
// so Enter never follows typing that failed.
constexpr std::string_view kTypeTextCode = "Core.Desktop.Keyboard.ErrTypeText";
}  // namespace

std::int64_t TypingRate(std::int64_t cpm) {
  // The cut shows at odd speeds: 333 gives 499.5 and so 499.
  return static_cast<std::int64_t>(std::trunc(1.5f * static_cast<float>(cpm)));
}

runtime::NodeCodes TypeTextNode::Codes() {
  return runtime::NodeCodes::Of("Core.Desktop.Keyboard", "Core.Desktop.Keyboard.ErrOnMessage");
}

runtime::Outcome<runtime::Reply> TypeTextNode::Work(const runtime::Context&, std::string_view raw,
                                                    nlohmann::json&) {
  auto value = runtime::GetInterfaceValue(raw, config_.InText);
  if (!value) return std::unexpected(std::move(value).error());
  if (config_.OptCpm < 0 || config_.OptCpm > 1000) {
    return runtime::Failed(std::string(kTypeTextCode), "CPM must be a positive number between 0 and 1000");
  }
  const std::string text = value->is_string() ? value->get<std::string>() : utils::DefaultText(*value);
  if (!text.empty()) {
    // The runtime's own sleep is handed in for the pauses, which is how a flow stop reaches the
    // typing.
    auto typed = platform::TypeStrDelay(text, TypingRate(config_.OptCpm), runtime::SleepForPrecise);
    if (!typed) return runtime::Failed(std::string(kTypeTextCode), typed.error().text);
  }
  if (config_.OptEnter) {
    if (auto refused = platform::KeyTap("enter"); !refused.empty())
      return runtime::Failed(std::string(kTypeTextCode), refused);
  }
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::keyboard

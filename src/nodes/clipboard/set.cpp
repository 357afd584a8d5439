// The clipboard-set node's behaviour.
#include "nodes/clipboard/set.h"

#include "platform/clipboard.h"
#include "runtime/value.h"
#include "utils/text_form.h"

namespace kv::nodes::clipboard {

// Resolves InText against the raw message, converts the value to text and writes it to the
// clipboard. A value that cannot be resolved returns before the clipboard is touched, so its old
// content stays.
runtime::Outcome<runtime::Reply> ClipboardSetNode::Work(const runtime::Context&, std::string_view raw,
                                                        nlohmann::json&) {
  auto value = runtime::GetInterfaceValue(raw, config_.InText);
  if (!value) return std::unexpected(std::move(value).error());
  if (auto written = platform::WriteAll(utils::DefaultText(*value)); !written) {
    return runtime::Failed("Core.Clipboard.Set.ErrWrite", written.error().text);
  }
  return runtime::Reply::PassOn();
}

}  // namespace kv::nodes::clipboard

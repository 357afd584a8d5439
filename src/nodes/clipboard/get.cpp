// The clipboard-get node's behaviour.
#include "nodes/clipboard/get.h"

#include "platform/clipboard.h"
#include "runtime/value.h"

namespace kv::nodes::clipboard {

// Reads the clipboard before touching the message, then moves the text to the place OutText names.
// Either failure returns early with its own error; on success Encode() answers with the message as
// edited.
runtime::Outcome<runtime::Reply> ClipboardGetNode::Work(const runtime::Context&, std::string_view,
                                                        nlohmann::json& msg) {
  auto text = platform::ReadAll();
  if (!text) return runtime::Failed("Core.ClipBoard.Get.ErrGetClipboard", text.error().text);
  if (auto set = runtime::SetStringValue(msg, config_.OutText, std::move(*text)); !set) {
    return std::unexpected(std::move(set).error());
  }
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::clipboard

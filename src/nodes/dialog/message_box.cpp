// The message-box node's behaviour.
#include "nodes/dialog/message_box.h"

#include "nodes/dialog/close_on_stop.h"
#include "platform/dialog.h"
#include "runtime/value.h"

namespace kv::nodes::dialog {
namespace {

// Work resolves the title and then the text from the message, maps the configured type to an alert
// kind, and blocks in ShowAlert until there is an answer. That answer is written into msg, which
// the encoded reply carries on. Each step returns on failure, so a bad input is reported before
// any alert appears.
constexpr const char* kCode = "Core.Dialog.MessageBox";

}  // namespace

runtime::Outcome<runtime::Reply> MessageBoxNode::Work(const runtime::Context&, std::string_view raw,
                                                      nlohmann::json& msg) {
  auto title = runtime::GetStringValue(raw, config_.InTitle);
  if (!title) return std::unexpected(std::move(title).error());
  auto text = runtime::GetStringValue(raw, config_.InText);
  if (!text) return std::unexpected(std::move(text).error());
  platform::AlertKind kind;
  if (config_.OptType == "info") {
    kind = platform::AlertKind::Info;
  } else if (config_.OptType == "error") {
    kind = platform::AlertKind::Error;
  } else if (config_.OptType == "yesno") {
    kind = platform::AlertKind::YesNo;
  } else {
    // The comparisons are exact, so "Info" or an empty type ends here. Because this branch
    // returns, kind is set on every path that reaches ShowAlert.
    return runtime::Failed(kCode, "Empty or unknown dialog type");
  }
  // Has to come before ShowAlert, which blocks this thread until the alert is gone.
  CloseDialogsOnStop();
  auto confirmed = platform::ShowAlert(kind, *title, *text);
  if (!confirmed) return runtime::Failed(kCode, confirmed.error().text);
  if (auto set = runtime::SetInterfaceValue(msg, config_.OutConfirmed, *confirmed); !set) {
    return std::unexpected(std::move(set).error());
  }
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::dialog

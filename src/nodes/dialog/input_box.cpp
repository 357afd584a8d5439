// The input-box node's behaviour.
#include "nodes/dialog/input_box.h"

#include "lib/inputbox/inputbox.h"
#include "nodes/dialog/close_on_stop.h"
#include "runtime/value.h"
#include "utils/text_form.h"

namespace kv::nodes::dialog {

// Asks the user for a text and stores it in the message. Title, text and default are resolved from
// the raw message in that order, and the first that fails ends the work before a window opens. The
// dialog then blocks until it is closed, and its answer goes into msg through OutText.
runtime::Outcome<runtime::Reply> InputBoxNode::Work(const runtime::Context&, std::string_view raw,
                                                    nlohmann::json& msg) {
  auto title = runtime::GetInterfaceValue(raw, config_.InTitle);
  if (!title) return std::unexpected(std::move(title).error());
  auto text = runtime::GetInterfaceValue(raw, config_.InText);
  if (!text) return std::unexpected(std::move(text).error());
  auto default_answer = runtime::GetInterfaceValue(raw, config_.OptDefault);
  if (!default_answer) return std::unexpected(std::move(default_answer).error());
  // Installed before the dialog opens, so that a stop during the wait finds the hook in place.
  CloseDialogsOnStop();
  auto answer = lib::inputbox::InputBox(utils::DefaultText(*title), utils::DefaultText(*text),
                                        utils::DefaultText(*default_answer));
  // Without the dialog program no one was asked: that is no answer the flow may take for a cancel.
  if (!answer.missing.empty()) return runtime::Failed("Core.Dialog.InputBox", answer.missing);
  // A cancel arrives as an empty text and is stored like any other answer.
  if (auto set = runtime::SetStringValue(msg, config_.OutText, std::move(answer.text)); !set) {
    return std::unexpected(std::move(set).error());
  }
  return runtime::Reply::Encode();
}

}  // namespace kv::nodes::dialog

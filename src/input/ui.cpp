// The process-wide prompt interface.
#include "input/ui.h"

#include "input/prompt_ui.h"
#include "input/stdin_ui.h"

namespace kv::input {
namespace {

// Built on first use and returned by reference, so InitUI and SetUI can replace the owned object.
std::unique_ptr<UI>& Current() {
  static std::unique_ptr<UI> ui = std::make_unique<PromptUI>();
  return ui;
}

}  // namespace

UI& Ui() { return *Current(); }

void InitUI(bool use_stdin) {
  if (use_stdin) Current() = std::make_unique<StdinUI>();
}

void SetUI(std::unique_ptr<UI> ui) {
  if (!ui) ui = std::make_unique<PromptUI>();
  // Destroys the previous implementation; references obtained earlier from Ui() become invalid.
  Current() = std::move(ui);
}

}  // namespace kv::input

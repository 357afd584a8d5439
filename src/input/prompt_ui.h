// The prompt interface at a terminal: masked line input with a rule, and a selection list.
#pragma once

#include "input/ui.h"

namespace kv::input {

// Talks to the controlling terminal (not to the standard streams), so prompts work with standard output
// redirected. Both calls fail when there is no terminal, with "interrupt" on Ctrl-C and with "EOF" on
// Ctrl-D (on an empty line) or when the terminal hangs up.
class PromptUI : public UI {
 public:
  // Shows "label: ", echoes each typed character as mask (the text itself when mask is 0) and, on Enter,
  // tests the text with validate: a refused text is kept, the refusal's text is shown and the user goes
  // on typing.
  Result<std::string> Prompt(std::string_view label, char32_t mask, const Validator& validate) override;
  // Shows label and the entries labels(items); returns parse(picked entry). An empty list shows a note and
  // returns parse("") at once.
  Result<std::string> Select(std::string_view label, const nlohmann::json& items, const Labels& labels,
                             const Parse& parse) override;
};

}  // namespace kv::input

// The prompt interface: how the login, the vault key prompt and the git login ask the user for input.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv::input {

// Tests a typed answer; a failure's text is shown to the user. An empty function accepts everything.
using Validator = std::function<Result<void>(std::string_view answer)>;
// The texts of a selection list's entries, in order, made from its items.
using Labels = std::function<std::vector<std::string>(const nlohmann::json& items)>;
// Turns the picked entry's text (or "" when nothing was picked) into the answer.
using Parse = std::function<std::string(std::string_view picked)>;

class UI {
 public:
  virtual ~UI() = default;
  // Asks for one line titled label. mask (0 for none) is the character echoed for each typed character;
  // validate decides whether the answer is accepted.
  virtual Result<std::string> Prompt(std::string_view label, char32_t mask, const Validator& validate) = 0;
  // Asks for one choice among items titled label.
  virtual Result<std::string> Select(std::string_view label, const nlohmann::json& items,
                                     const Labels& labels, const Parse& parse) = 0;
};

// The prompt interface in use: the terminal form until InitUI(true) picks the standard-input form.
UI& Ui();
// Chooses the standard-input form when use_stdin is true; false leaves the terminal form. Call before the
// first prompt; not safe while a prompt runs.
void InitUI(bool use_stdin);
// Installs another implementation (tests); nullptr restores the terminal form.
void SetUI(std::unique_ptr<UI> ui);

}  // namespace kv::input

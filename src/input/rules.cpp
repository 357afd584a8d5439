// Answer length rules.
#include "input/rules.h"

#include <fmt/format.h>

namespace kv::input {

Validator MinLength(std::string_view what, std::size_t min) {
  // The text is built here and captured by value, because what is only a view and may not outlive
  // this call.
  return [text = fmt::format("{} must have more than {} characters", what, min),
          min](std::string_view answer) -> Result<void> {
    if (answer.size() < min) return Fail(text);
    return {};
  };
}

Validator PasswordRule() { return MinLength("Password", 8); }

}  // namespace kv::input

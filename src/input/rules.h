// Length rules for answers typed at the terminal prompt.
#pragma once

#include <cstddef>
#include <string_view>

#include "input/ui.h"

namespace kv::input {

// Accepts an answer of at least min bytes; a shorter one fails with "<what> must have more than <min>
// characters" (the wording users know, although min bytes exactly are accepted).
Validator MinLength(std::string_view what, std::size_t min);

// The password rule: at least 8 bytes, else "Password must have more than 8 characters".
Validator PasswordRule();

}  // namespace kv::input

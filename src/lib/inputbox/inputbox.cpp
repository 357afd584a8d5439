// The input box over the platform's dialog.
#include "lib/inputbox/inputbox.h"

#include <string_view>

#include "platform/dialog.h"

namespace kv::lib::inputbox {
namespace {

// Turns the outcome of the platform's dialog into an Answer, with blanks cut from both ends of the
// text.
std::string Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kSpace);
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace

Answer InputBox(const std::string& title, const std::string& message, const std::string& default_answer) {
  // Asked first, because below every failure looks like a cancel.
  if (auto helper = platform::FindDialogHelper(); !helper) return {.missing = helper.error().text};
  auto shown = platform::ShowInputBox(title, message, default_answer);
  if (!shown || !*shown) return {};
  // An answer of blanks only gives "" with answered still true.
  return {Trim(**shown), true};
}

}  // namespace kv::lib::inputbox

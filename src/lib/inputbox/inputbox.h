// The input box: asks the user for one line of text in a dialog with "Cancel" and "OK".
#pragma once

#include <string>

namespace kv::lib::inputbox {

struct Answer {
  std::string text;       // without white space at either end
  bool answered = false;  // false: cancelled, closed, or the dialog could not be shown (text "")
};

// Shows the dialog and waits for the user; there is no time-out. The title, message and default answer are
// shown exactly as given (quotes and backslashes included).
Answer InputBox(const std::string& title, const std::string& message, const std::string& default_answer);

}  // namespace kv::lib::inputbox

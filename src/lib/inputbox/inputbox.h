// The input box: asks the user for one line of text in a dialog with "Cancel" and "OK".
#pragma once

#include <string>

namespace kv::lib::inputbox {

struct Answer {
  std::string text;       // without white space at either end
  bool answered = false;  // false: cancelled, closed, or the dialog could not be shown (text "")
  std::string missing;    // not empty: the dialog program is not installed; why (nothing was shown)
};

// Shows the dialog and waits for the user; there is no time-out. The title, message and default answer are
// shown exactly as given (quotes and backslashes included). A dialog program that is not installed is
// told apart from every other failure, which counts as a cancel.
Answer InputBox(const std::string& title, const std::string& message, const std::string& default_answer);

}  // namespace kv::lib::inputbox

// The line being typed at a terminal prompt and what the terminal must show of it.
#pragma once

#include <string>
#include <string_view>

#include "input/keys.h"

namespace kv::input {

class LineEditor {
 public:
  enum class Outcome { kEditing, kSubmitted, kInterrupted, kEnded };

  // mask 0 echoes the typed text itself; any other character is echoed once per typed character.
  LineEditor(std::string_view label, char32_t mask);

  // The prompt line with the current text echoed, from the start of a line.
  std::string Show() const;
  // Applies one key and appends what the terminal must show to *echo. Ctrl-D ends input only on an empty
  // line; Backspace removes one whole character (a UTF-8 sequence); keys without meaning are ignored.
  Outcome Apply(const Key& key, std::string* echo);
  // What to show after the submitted text was refused: the reason on a line of its own, then the prompt
  // again with the text kept, so the user goes on typing.
  std::string Refuse(std::string_view reason) const;

  const std::string& text() const { return text_; }

 private:
  std::string EchoOf(std::string_view bytes) const;
  std::string label_;
  std::string mask_;  // UTF-8 of the mask character, empty for none
  std::string text_;
};

}  // namespace kv::input

// The prompt interface of the console protocol: a console line announces the prompt and one line of
// standard input answers it.
#pragma once

#include <cstddef>
#include <cstdio>

#include "input/ui.h"

namespace kv::input {

// The longest answer; the rest of a longer line is read and dropped.
inline constexpr std::size_t kMaxAnswer = 4096;

// Reads one answer line from in: the line without its "\n" or "\r\n" (nothing else is trimmed), cut to its
// first kMaxAnswer bytes; the rest of an over-long line is consumed so that it never answers a later
// prompt. Bytes after the line end stay unread for the next prompt. A last line without a line end is an
// answer; the end of input before any byte fails with "EOF", a read error with its text.
Result<std::string> ReadAnswerLine(std::FILE* in);

class StdinUI : public UI {
 public:
  explicit StdinUI(std::FILE* in = stdin) : in_(in) {}
  // Writes the console line "waiting_input" with the label, then reads the answer. mask and validate are
  // not applied: any answer is accepted.
  Result<std::string> Prompt(std::string_view label, char32_t mask, const Validator& validate) override;
  // Writes the console line "waiting_selection" with the label and the items under "items", then returns
  // the answer line unchanged (the chosen item's id, or "" for none). labels and parse are not used.
  Result<std::string> Select(std::string_view label, const nlohmann::json& items, const Labels& labels,
                             const Parse& parse) override;

 private:
  std::FILE* in_;
};

}  // namespace kv::input

// Turns the bytes a terminal sends into the keys the prompts act on.
#pragma once

#include <optional>

namespace kv::input {

enum class KeyKind { kText, kEnter, kBackspace, kClearLine, kUp, kDown, kInterrupt, kEndOfInput, kOther };

struct Key {
  KeyKind kind;
  unsigned char byte = 0;  // for kText: one byte of the typed text (UTF-8 sequences arrive byte by byte)
};

// Enter is CR or LF; Backspace is DEL or Ctrl-H; Ctrl-U clears the line; Ctrl-C interrupts; Ctrl-D ends
// input; the arrow keys (in both their CSI and SS3 forms), Ctrl-P and Ctrl-N move up and down. Other
// control bytes and escape sequences come out as kOther, once per whole sequence.
class KeyDecoder {
 public:
  // The key completed by b, or nullopt while an escape sequence is still open.
  std::optional<Key> Feed(unsigned char b);

 private:
  enum class State { kPlain, kEscape, kCsi, kSs3 } state_ = State::kPlain;
};

}  // namespace kv::input

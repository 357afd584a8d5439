// Line editing for the terminal prompt.
#include "input/line_editor.h"

#include "json/utf8.h"

namespace kv::input {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so any other byte starts a character.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

// An empty mask_ is what EchoOf takes to mean that text is echoed as typed.
LineEditor::LineEditor(std::string_view label, char32_t mask)
    : label_(label), mask_(mask == 0 ? std::string() : json::utf8::Encode(mask)) {}

std::string LineEditor::EchoOf(std::string_view bytes) const {
  if (mask_.empty()) return std::string(bytes);
  std::string out;
  for (char c : bytes) {
    // The mask is added on the first byte of a character only. This works even when bytes arrive
    // one per call: 0xc3 gives a mask, then 0xa9 gives nothing.
    if (!IsContinuation(c)) out += mask_;
  }
  return out;
}

std::string LineEditor::Show() const { return "\r\x1b[K" + label_ + ": " + EchoOf(text_); }

LineEditor::Outcome LineEditor::Apply(const Key& key, std::string* echo) {
  switch (key.kind) {
    case KeyKind::kText:
      text_ += static_cast<char>(key.byte);
      *echo += EchoOf(std::string_view(&text_.back(), 1));
      return Outcome::kEditing;
    case KeyKind::kBackspace: {
      if (text_.empty()) return Outcome::kEditing;
      std::size_t start = text_.size() - 1;
      while (start > 0 && IsContinuation(text_[start])) --start;
      text_.resize(start);
      *echo += "\b \b";
      return Outcome::kEditing;
    }
    case KeyKind::kClearLine:
      // Clearing comes before Show, so the redrawn line has the label alone.
      text_.clear();
      *echo += Show();
      return Outcome::kEditing;
    // Enter leaves the text in place, so the caller can read it or have Refuse show it again.
    case KeyKind::kEnter:
      return Outcome::kSubmitted;
    case KeyKind::kInterrupt:
      return Outcome::kInterrupted;
    case KeyKind::kEndOfInput:
      return text_.empty() ? Outcome::kEnded : Outcome::kEditing;
    default:
      return Outcome::kEditing;
  }
}

std::string LineEditor::Refuse(std::string_view reason) const {
  return "\r\n\x1b[31m>> " + std::string(reason) + "\x1b[0m" + "\r\n" + Show();
}

}  // namespace kv::input

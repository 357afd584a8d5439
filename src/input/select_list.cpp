// The terminal selection list.
#include "input/select_list.h"

#include <algorithm>

namespace kv::input {

// A window of 0 is raised to 1 so that the marked entry always has a row.
SelectList::SelectList(std::string label, std::vector<std::string> entries, std::size_t window)
    : label_(std::move(label)), entries_(std::move(entries)), window_(std::max<std::size_t>(window, 1)) {}

// Must equal the number of lines Show prints, since Erase moves the cursor up by it; the note of
// an empty list counts as one row.
std::size_t SelectList::Lines() const {
  return 1 + (entries_.empty() ? 1 : std::min(window_, entries_.size()));
}

std::string SelectList::Show() const {
  std::string out = label_ + ":\r\n";
  if (entries_.empty()) return out + "  (nothing to select)\r\n";
  std::size_t end = std::min(entries_.size(), top_ + window_);
  for (std::size_t i = top_; i < end; ++i) {
    out += i == marked_ ? "> " : "  ";
    out += entries_[i];
    out += "\x1b[K\r\n";
  }
  return out;
}

std::string SelectList::Erase() const { return "\x1b[" + std::to_string(Lines()) + "A\r\x1b[J"; }

SelectList::Outcome SelectList::Apply(const Key& key) {
  switch (key.kind) {
    case KeyKind::kUp:
      if (marked_ > 0) --marked_;
      break;
    case KeyKind::kDown:
      // Adding to marked_ avoids size() - 1, which would wrap around for an empty list.
      if (marked_ + 1 < entries_.size()) ++marked_;
      break;
    case KeyKind::kEnter:
      return Outcome::kPicked;
    case KeyKind::kInterrupt:
      return Outcome::kInterrupted;
    case KeyKind::kEndOfInput:
      return Outcome::kEnded;
    default:
      return Outcome::kChoosing;
  }
  if (marked_ < top_) top_ = marked_;
  // With a window of 10, moving the mark to entry 10 sets top_ to 1, so entries 1 to 10 show.
  if (marked_ >= top_ + window_) top_ = marked_ + 1 - window_;
  return Outcome::kChoosing;
}

}  // namespace kv::input

// The entry list of a terminal selection prompt: which entry is marked and what the terminal shows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "input/keys.h"

namespace kv::input {

class SelectList {
 public:
  enum class Outcome { kChoosing, kPicked, kInterrupted, kEnded };

  // At most `window` entries show at once; the view scrolls with the mark.
  SelectList(std::string label, std::vector<std::string> entries, std::size_t window = 10);

  // The title line and the visible entries, the marked one after "> ", each on a line of its own,
  // leaving the cursor at the start of the line below. For an empty list, a note in place of entries.
  std::string Show() const;
  // What replaces the shown list: the cursor moved back up over it and the screen below cleared.
  std::string Erase() const;
  // Up and Down move the mark (stopping at the ends); Enter picks the marked entry (nothing to pick in an
  // empty list: Enter then ends the choice as kPicked with no entry); Ctrl-C interrupts; Ctrl-D ends.
  Outcome Apply(const Key& key);

  std::size_t marked() const { return marked_; }
  bool empty() const { return entries_.empty(); }
  const std::string& entry(std::size_t i) const { return entries_[i]; }

 private:
  std::size_t Lines() const;
  std::string label_;
  std::vector<std::string> entries_;
  std::size_t window_;
  std::size_t marked_ = 0;
  std::size_t top_ = 0;  // first visible entry
};

}  // namespace kv::input

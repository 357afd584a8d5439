// Keeps the events pushed to the cloud within a size limit by shortening their longest top-level members.
#pragma once

#include <string>
#include <string_view>

namespace kv::utils {

// One event on its way to the cloud: the event's JSON text (JSON key "message" of the pushed record).
struct Push {
  std::string Message;

  // When the target text (member field_name of Message: a text member's characters, any other member's
  // JSON text; without a field name the whole Message) is longer than packet_limit bytes, its top-level
  // members are cut, longest first (ties: the earlier one), each to its first field_limit bytes of JSON
  // text (a text member loses its opening quote) followed by "...+<SI size of the removed bytes> more",
  // until it fits. A member is cut at most once, and a cut never splits a UTF-8 sequence, so the loop
  // always ends. Cutting stops when the longest uncut member is no longer than field_limit plus the note
  // plus 5. A cut member becomes a JSON text value in its place; the cut target is written back as a
  // JSON text value of field_name (or becomes Message). Never fails: a missing member, a target or
  // Message that is not a JSON object, or an object without members leaves Message unchanged.
  void Truncate(std::size_t field_limit, std::size_t packet_limit, std::string_view field_name);
};

}  // namespace kv::utils

// Bus subjects: splitting a node subject, and the checks that keep subjects built from flow data from
// ever reaching the broker malformed (which would close the robot's only connection) or as a wildcard.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::messaging {

inline constexpr std::size_t kMaxNodeIdLength = 128;
inline constexpr std::size_t kMaxSubjectLength = 200;  // leaves room in the broker's 256-byte control line

struct NodeSubject {
  std::string_view guid;
  std::string_view method;
};

// "Error.<anything>" -> {"", "OnMessage"}; otherwise the first dot-separated part is the guid and the
// second the method (further parts ignored; a subject without a dot gives an empty method). The parts are
// views into subject.
NodeSubject ParseSubject(std::string_view subject);

// One plain token: 1 to kMaxNodeIdLength bytes, none of them a space, control character, '.', '*' or '>'.
bool ValidNodeId(std::string_view id);
// A subject a message may be published on: dot-separated non-empty tokens of the bytes above (no
// wildcards), at most kMaxSubjectLength bytes.
bool ValidPublishSubject(std::string_view subject);
// A subject that may be subscribed: as for publishing, except that a token may be "*" and the last
// token may be ">".
bool ValidSubscribeSubject(std::string_view subject);

}  // namespace kv::messaging

// Error words.
#include "agent/errors.h"

#include <string>

namespace kv::agent {

// The match is exact and case-sensitive: "capture_failed" comes back as itself, "Capture_failed"
// as "unknown".
Failure NewError(std::string_view errType) {
  for (std::string_view word : {kErrNotAvailable, kErrCaptureFailed, kErrInspectFailed}) {
    if (errType == word) return Failure{std::string(word)};
  }
  return Failure{"unknown"};
}

}  // namespace kv::agent

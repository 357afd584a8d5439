// The error words the agent answers the cloud with.
#pragma once

#include <string_view>

#include "platform/result.h"

namespace kv::agent {

inline constexpr std::string_view kErrNotAvailable = "not_available";
inline constexpr std::string_view kErrCaptureFailed = "capture_failed";
inline constexpr std::string_view kErrInspectFailed = "inspect_failed";

// The failure whose text is the word errType when it is one of the three above; "unknown" for any other.
Failure NewError(std::string_view errType);

}  // namespace kv::agent

// The writer's float text into a caller's buffer, so that it is written without an intermediate string.
#pragma once

#include <cstddef>

namespace kv::json {

// Enough for every text FloatText writes ("-1.2345678901234567e-308", "-0.0000012345678901234567").
inline constexpr std::size_t kFloatTextMax = 32;

// Go's float64 text of a finite d (as FormatFloat) into buf; returns its length.
std::size_t FloatText(char* buf, double d);

}  // namespace kv::json

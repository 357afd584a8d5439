// A text trace of the current call stack, for fault reports.
#pragma once

#include <string>

namespace kv::platform {

// One frame a line, innermost first; symbol names demangled where the binary has them.
std::string StackTrace(int skip = 1);

}  // namespace kv::platform

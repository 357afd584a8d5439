// The files that the image nodes (screen and browser) write: bytes under a given mode, and the empty
// placeholder that reserves a temporary name.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::platform {

// Writes bytes to path, creating the file with `mode` (before the process's file-creation mask) or emptying
// an existing one, which keeps its own mode. The failure text names the path and the system's reason.
Result<void> WriteFileWithMode(const std::string& path, std::string_view bytes, unsigned mode);

// Creates a new, empty file in dir whose name is prefix, random decimal digits and suffix, and which did not
// exist before (with `mode` before the process's file-creation mask), and returns its path.
Result<std::string> CreateTempFile(const std::string& dir, std::string_view prefix,
                                   std::string_view suffix = {}, unsigned mode = 0600);

}  // namespace kv::platform

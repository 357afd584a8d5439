// Files the image nodes write: bytes under given permission bits, and a reserved unique name in the
// temporary folder.
#pragma once

#include <string>

#include "platform/result.h"

namespace kv::nodes::browser {

// Writes bytes to path, creating it with `mode` less the process's umask, or truncating it when it exists.
// Failures name the step and the system's reason.
Result<void> WriteFileBytes(const std::string& path, const std::string& bytes, unsigned mode);

// Creates a new empty file <folder>/<prefix>XXXXXX (unique, created exclusively, mode 0600), closes it
// and returns its path.
Result<std::string> ReserveFile(const std::string& folder, const std::string& prefix);

}  // namespace kv::nodes::browser

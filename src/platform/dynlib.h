// Shared libraries opened on first use, for a dependency too heavy to load at every start of a program.
#pragma once

#include "platform/result.h"

namespace kv::platform {

// The address of `symbol` in the shared library `file` (a soname such as "libz.so.1"). The library is
// opened on the first call and stays loaded for the rest of the process; safe from any thread. A library
// or symbol that cannot be found fails with the loader's text.
Result<void*> LibrarySymbol(const char* file, const char* symbol);

}  // namespace kv::platform

// A full disk for the calling process, for tests of what a writer does when its writes fail.
#pragma once

#include <cstdint>

namespace kv::platform::testing {

// From now on, writes that would make a file of this process larger than `bytes` fail (with "file too
// large") instead of ending the process. For a child process, such as a death test's: it cannot be undone.
void LimitFileSize(std::uint64_t bytes);

}  // namespace kv::platform::testing

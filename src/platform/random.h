// Cryptographically secure random bytes from the kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kv::platform {

// Fills out completely; aborts the process if the kernel source fails (it never does on Linux >= 3.17).
void RandomBytes(std::span<std::uint8_t> out);
std::vector<std::uint8_t> RandomBytes(std::size_t n);

}  // namespace kv::platform

// Byte counts as short texts in SI units ("4.9 kB"), for the cut notes of events and download progress.
#pragma once

#include <cstdint>
#include <string>

namespace kv::utils {

// Below 10: "<n> B". Otherwise the value in the largest power of 1000 not above n, rounded to one decimal,
// written with one decimal when below 10 and as a whole number otherwise (an exact half goes to the even
// neighbour): 999 -> "999 B", 1000 -> "1.0 kB", 12500 -> "12 kB", 13500 -> "14 kB", 99950 -> "100 kB".
std::string SISize(std::uint64_t n);

}  // namespace kv::utils

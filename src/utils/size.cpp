// SI size texts.
#include "utils/size.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>

namespace kv::utils {

std::string SISize(std::uint64_t n) {
  if (n < 10) return fmt::format("{} B", n);
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  // The exponent is found on integers, so exact powers of 1000 never fall one unit short.
  int e = 0;
  std::uint64_t scale = 1;
  while (e < 6 && n / scale >= 1000) {
    scale *= 1000;
    ++e;
  }
  double v = std::floor(static_cast<double>(n) / static_cast<double>(scale) * 10 + 0.5) / 10;
  // printf rounds an exact half to the even neighbour, as the whole-number form needs.
  char buf[64];
  std::snprintf(buf, sizeof buf, v < 10 ? "%.1f %s" : "%.0f %s", v, kUnits[e]);
  return buf;
}

}  // namespace kv::utils

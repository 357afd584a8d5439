/*
 * Checks SISize through a table of byte counts placed where its result changes form: the plain
 * path below 10, the steps between units, exact halves and the largest 64-bit count.
 */
#include "utils/size.h"

#include <gtest/gtest.h>

namespace kv::utils {
namespace {

TEST(SISizeTest, WritesTheLargestUnitWithOneDecimalBelowTen) {
  // 999999 gives "1000 kB" because the unit is chosen before rounding.
  struct Case {
    std::uint64_t n;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {9, "9 B"},
      {10, "10 B"},
      {999, "999 B"},
      {1000, "1.0 kB"},
      {4938, "4.9 kB"},
      {9949, "9.9 kB"},
      {9950, "10 kB"},
      {12500, "12 kB"},
      {13500, "14 kB"},
      {99950, "100 kB"},
      {999999, "1000 kB"},
      {1000000, "1.0 MB"},
      {1234567, "1.2 MB"},
      {1000000000, "1.0 GB"},
      {1000000000000000000ULL, "1.0 EB"},
      {18446744073709551615ULL, "18 EB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(SISize(c.n), c.want);
  }
}

}  // namespace
}  // namespace kv::utils

// The shortest decimal digits of a double: what both the writer's Go-style float text and the
// interpreter's Number::toString(10) lay out, each by its own rules. Header-only, so that the interpreter's
// library can use it without linking ours.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace kv::json {

// The shortest digits that read back as a finite, non-zero |d|, the closest of them when there are
// several, and its decimal exponent: |d| = 0.D x 10^point, D without trailing zeros.
struct Digits {
  char buf[32];
  int len = 0;
  int point = 0;
};

namespace detail {

inline constexpr double kPow10[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                    1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};

// The digits of |d| for the common numbers that are a small integer over a power of ten (counts, ids,
// prices): the fewest k such that some integer m rounds to |d| as m / 10^k, found by trying k upwards.
// Only m below 2^50 is tried: then 10^-k exceeds the spacing of doubles around |d|, so one m at most can
// round to |d| for each k and the one nearest |d| * 10^k is it (that product is off by far less than a
// half). As m / 10^k is a division of two exact values, it is rounded as the decimal text is when read, and
// the digits found are those of the general method. False when no such m exists (the general method
// answers then).
inline bool SmallDecimal(double abs, Digits& out) {
  constexpr double kLimit = 0x1p50;
  for (int k = 0; k < static_cast<int>(std::size(kPow10)); ++k) {
    double scaled = abs * kPow10[k];
    if (scaled >= kLimit) return false;
    // Exact: below 2^50 a double's spacing is at most 1/8, so adding a half rounds nothing.
    auto m = static_cast<std::uint64_t>(scaled + 0.5);
    if (static_cast<double>(m) / kPow10[k] != abs) continue;
    if (m == 0) return false;
    auto r = std::to_chars(out.buf, out.buf + sizeof out.buf, m);
    out.len = static_cast<int>(r.ptr - out.buf);
    out.point = out.len - k;
    // With the fewest k the last digit is not a zero, but for k = 0 (an integer): drop those zeros.
    while (out.len > 1 && out.buf[out.len - 1] == '0') --out.len;
    return true;
  }
  return false;
}

}  // namespace detail

// d finite and not zero.
inline Digits ShortestDigits(double d) {
  Digits out;
  if (detail::SmallDecimal(std::fabs(d), out)) return out;
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, std::fabs(d), std::chars_format::scientific);
  const char* p = sci;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') out.buf[out.len++] = *p;
  }
  int exp = 0;
  if (p < r.ptr) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exp);
  out.point = exp + 1;
  return out;
}

}  // namespace kv::json

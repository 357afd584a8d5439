// Go's float64 text: shortest round-trip digits laid out in 'f' or 'e' form.
#include "json/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "json/writer.h"

namespace kv::json {
namespace {

// Shortest digits of a finite, non-zero |d| and its decimal exponent: |d| = 0.D * 10^point.
struct Digits {
  char buf[32];
  int len = 0;
  int point = 0;
};

constexpr double kPow10[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                             1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};

// The shortest digits of |d| (finite, non-zero) for the common numbers that are a small integer over a
// power of ten: the fewest k such that some integer m rounds to |d| as m / 10^k, found by trying k upwards.
// Only m below 2^50 is tried: then 10^-k exceeds the spacing of doubles around |d|, so one m at most can
// round to |d| for each k and the one nearest |d| * 10^k is it (that product is off by far less than a
// half). As m / 10^k is a division of two exact values, it is rounded as the decimal text is when read, and
// the digits found are those of the general method. False when no such m exists (the general method
// answers then).
bool SmallDecimal(double abs, Digits& out) {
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

Digits ShortestDigits(double d) {
  Digits out;
  if (SmallDecimal(std::fabs(d), out)) return out;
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

bool NonFinite(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return true;
  }
  return false;
}

// The 'f' layout of g into p; returns the end. Room: g.len plus its zeros plus two.
char* Fixed(char* p, const Digits& g) {
  if (g.point <= 0) {
    *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', static_cast<std::size_t>(-g.point));
    p += -g.point;
    std::memcpy(p, g.buf, static_cast<std::size_t>(g.len));
    return p + g.len;
  }
  if (g.point >= g.len) {
    std::memcpy(p, g.buf, static_cast<std::size_t>(g.len));
    p += g.len;
    std::memset(p, '0', static_cast<std::size_t>(g.point - g.len));
    return p + (g.point - g.len);
  }
  std::memcpy(p, g.buf, static_cast<std::size_t>(g.point));
  p += g.point;
  *p++ = '.';
  std::memcpy(p, g.buf + g.point, static_cast<std::size_t>(g.len - g.point));
  return p + (g.len - g.point);
}

}  // namespace

std::size_t FloatText(char* buf, double d) {
  char* p = buf;
  if (std::signbit(d)) *p++ = '-';
  double abs = std::fabs(d);
  if (abs == 0) {
    *p++ = '0';
    return static_cast<std::size_t>(p - buf);
  }
  Digits g = ShortestDigits(d);
  // 'f' form between 1e-6 and 1e21: at most 5 zeros after the point, 21 digits before it.
  if (abs >= 1e-6 && abs < 1e21) return static_cast<std::size_t>(Fixed(p, g) - buf);
  *p++ = g.buf[0];
  if (g.len > 1) {
    *p++ = '.';
    std::memcpy(p, g.buf + 1, static_cast<std::size_t>(g.len - 1));
    p += g.len - 1;
  }
  int exp = g.point - 1;
  *p++ = 'e';
  *p++ = exp < 0 ? '-' : '+';
  int e = exp < 0 ? -exp : exp;
  // Go writes at least two exponent digits and then drops the leading zero of a negative one
  // ("e-07" -> "e-7"), so only positive exponents keep it; they are never below 21 here.
  if (e < 10 && exp > 0) *p++ = '0';
  p = std::to_chars(p, buf + kFloatTextMax, e).ptr;
  return static_cast<std::size_t>(p - buf);
}

void AppendFloatPlain(std::string& out, double d) {
  if (NonFinite(out, d)) return;
  if (std::signbit(d)) out += '-';
  if (d == 0) {
    out += '0';
    return;
  }
  Digits g = ShortestDigits(d);
  const std::size_t at = out.size();
  const std::size_t room = static_cast<std::size_t>(g.len + std::abs(g.point) + 2);
  out.resize_and_overwrite(
      at + room, [&](char* p, std::size_t) { return static_cast<std::size_t>(Fixed(p + at, g) - p); });
}

void AppendFloat(std::string& out, double d) {
  if (NonFinite(out, d)) return;
  char buf[kFloatTextMax];
  out.append(buf, FloatText(buf, d));
}

std::string FormatFloat(double d) {
  std::string out;
  AppendFloat(out, d);
  return out;
}

}  // namespace kv::json

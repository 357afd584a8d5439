// Go's float64 text: shortest round-trip digits laid out in 'f' or 'e' form.
#include "json/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "json/shortest_digits.h"
#include "json/writer.h"

namespace kv::json {
namespace {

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

// Go's float64 text: shortest round-trip digits laid out in 'f' or 'e' form.
#include <charconv>
#include <cmath>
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

Digits ShortestDigits(double d) {
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, std::fabs(d), std::chars_format::scientific);
  Digits out;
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

void AppendFixed(std::string& out, const Digits& g) {
  if (g.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-g.point), '0');
    out.append(g.buf, static_cast<size_t>(g.len));
    return;
  }
  if (g.point >= g.len) {
    out.append(g.buf, static_cast<size_t>(g.len));
    out.append(static_cast<size_t>(g.point - g.len), '0');
    return;
  }
  out.append(g.buf, static_cast<size_t>(g.point));
  out += '.';
  out.append(g.buf + g.point, static_cast<size_t>(g.len - g.point));
}

}  // namespace

void AppendFloatPlain(std::string& out, double d) {
  if (NonFinite(out, d)) return;
  if (std::signbit(d)) out += '-';
  if (d == 0) {
    out += '0';
    return;
  }
  AppendFixed(out, ShortestDigits(d));
}

void AppendFloat(std::string& out, double d) {
  if (NonFinite(out, d)) return;
  double abs = std::fabs(d);
  if (abs == 0 || (abs >= 1e-6 && abs < 1e21)) {
    AppendFloatPlain(out, d);
    return;
  }
  if (d < 0) out += '-';
  Digits g = ShortestDigits(d);
  out += g.buf[0];
  if (g.len > 1) {
    out += '.';
    out.append(g.buf + 1, static_cast<size_t>(g.len - 1));
  }
  int exp = g.point - 1;
  out += 'e';
  out += exp < 0 ? '-' : '+';
  int e = exp < 0 ? -exp : exp;
  // Go writes at least two exponent digits and then drops the leading zero of a negative one
  // ("e-07" -> "e-7"), so only positive exponents keep it; they are never below 21 here.
  if (e < 10 && exp > 0) out += '0';
  char num[8];
  auto r = std::to_chars(num, num + sizeof num, e);
  out.append(num, r.ptr);
}

std::string FormatFloat(double d) {
  std::string out;
  AppendFloat(out, d);
  return out;
}

}  // namespace kv::json

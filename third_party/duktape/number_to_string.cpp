// Number to text as ECMAScript's Number::toString(10) defines it, for the interpreter's hottest
// conversion (String(x), x + '', JSON.stringify): the shortest digits that read back as the same double,
// the closest of them when there are several, from std::to_chars, laid out by the language's rules.
// duktape's own big-integer digit generation stays for the other radixes and precisions.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kv_duktape_hooks.h"

std::size_t kv_number_to_text(double d, char* out) {
  char* q = out;
  if (d == 0) {  // +0 and -0 alike
    *q++ = '0';
    return 1;
  }
  if (d < 0) {
    *q++ = '-';
    d = -d;
  }
  // Whole numbers and decimals of a few places (counts, ids, prices), the numbers messages mostly carry,
  // from integer digits. Below 2^50 a double's neighbours are less than a quarter of the last place
  // apart, so an integer, or the one m with m / 10^k == d at the fewest places k, is the only candidate
  // of its length and therefore the language's text; `m / 10^k` rounds as reading the text back does.
  constexpr double kExact = 1125899906842624.0;  // 2^50
  // (A cast each way rather than std::floor, which is a library call on the baseline x86-64 target.)
  if (d < kExact && static_cast<double>(static_cast<std::int64_t>(d)) == d) {
    return static_cast<std::size_t>(std::to_chars(q, q + 24, static_cast<std::uint64_t>(d)).ptr - out);
  }
  if (d >= 1e-6 && d < kExact) {
    constexpr double kTen[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
    constexpr double kTwo52 = 4503599627370496.0;
    for (int k = 1; k <= 6; ++k) {
      double scaled = d * kTen[k];
      if (scaled >= kExact) break;
      // std::nearbyint, without the library call: below 2^52, adding 2^52 rounds to a whole number in the
      // current rounding mode, and taking it off again is exact.
      double m = (scaled + kTwo52) - kTwo52;
      if (m / kTen[k] != d) continue;
      // The digits are copied in blocks of fixed size, which the compiler writes inline: what lies past the
      // digits lands past the text or is overwritten (out has room for 32 bytes).
      char digits[24] = {};
      int len =
          static_cast<int>(std::to_chars(digits, digits + 17, static_cast<std::uint64_t>(m)).ptr - digits);
      if (len <= k) {
        *q++ = '0';
        *q++ = '.';
        for (int i = len; i < k; ++i) *q++ = '0';
        std::memcpy(q, digits, 8);  // len <= k <= 6
        q += len;
      } else {
        // m < 2^50 has at most 16 digits: 16 bytes hold them, and the last k (at most 6) fit in 8.
        std::memcpy(q, digits, 16);
        q += len - k;
        *q++ = '.';
        std::memcpy(q, digits + len - k, 8);
        q += k;
      }
      return static_cast<std::size_t>(q - out);
    }
  }
  // "d.ddde+xx": the digits without the point, and the decimal exponent.
  char sci[32];
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  char digits[24];
  int k = 0;
  const char* p = sci;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[k++] = *p;
  }
  int e = 0;
  std::from_chars(p + 1 + (p[1] == '+'), r.ptr, e);
  int n = e + 1;  // the value is 0.digits x 10^n
  if (k <= n && n <= 21) {
    std::memcpy(q, digits, k);
    q += k;
    for (int i = k; i < n; ++i) *q++ = '0';
  } else if (0 < n && n <= 21) {
    std::memcpy(q, digits, n);
    q += n;
    *q++ = '.';
    std::memcpy(q, digits + n, k - n);
    q += k - n;
  } else if (-6 < n && n <= 0) {
    *q++ = '0';
    *q++ = '.';
    for (int i = n; i < 0; ++i) *q++ = '0';
    std::memcpy(q, digits, k);
    q += k;
  } else {
    *q++ = digits[0];
    if (k > 1) {
      *q++ = '.';
      std::memcpy(q, digits + 1, k - 1);
      q += k - 1;
    }
    *q++ = 'e';
    *q++ = n - 1 < 0 ? '-' : '+';
    auto x = std::to_chars(q, q + 8, n - 1 < 0 ? 1 - n : n - 1);
    q = x.ptr;
  }
  return static_cast<std::size_t>(q - out);
}

duk_bool_t kv_duk_number_to_string(void* thr) {
  auto* ctx = static_cast<duk_context*>(thr);
  double d = duk_get_number(ctx, -1);
  if (!std::isfinite(d)) return 0;
  char text[40];
  std::size_t n = kv_number_to_text(d, text);
  duk_push_lstring(ctx, text, n);
  duk_replace(ctx, -2);
  return 1;
}

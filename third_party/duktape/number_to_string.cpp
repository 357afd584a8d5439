// Number to text as ECMAScript's Number::toString(10) defines it, for the interpreter's hottest
// conversion (String(x), x + '', JSON.stringify): the shortest digits that read back as the same double,
// the closest of them when there are several (those our JSON writer lays out too), by the language's rules.
// duktape's own big-integer digit generation stays for the other radixes and precisions.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "json/shortest_digits.h"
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
  // The shortest digits, laid out by the language's rules: the value is 0.digits x 10^n.
  const kv::json::Digits g = kv::json::ShortestDigits(d);
  const char* digits = g.buf;
  const int k = g.len;
  const int n = g.point;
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

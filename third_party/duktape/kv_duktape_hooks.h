/* The heap user data our execution-time-out check expects: pass a pointer to one of these as the udata
 * argument of duk_create_heap. A null udata or a null should_stop never stops a script. */
#pragma once

#include <cstddef>

#include "duktape.h"

struct kv_duk_udata {
  duk_bool_t (*should_stop)(void *owner); /* true: end the running script */
  void *owner;
};

/* Number to text by ECMAScript's Number::toString(10): writes at most 32 bytes to out, returns the
 * length. Finite values only. */
std::size_t kv_number_to_text(double d, char *out);

/* duktape's number-to-text conversion in radix 10, shortest digits, calls this first with the number
 * on the stack top; true: it has been replaced by its text. */
duk_bool_t kv_duk_number_to_string(void *thr);

/* duktape's own digit generation for the number on the stack top (replaced by its text), kept to check
 * the conversion above against. */
void kv_duk_number_to_string_reference(duk_context *ctx);

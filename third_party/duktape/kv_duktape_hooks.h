/* The heap user data our execution-time-out check expects: pass a pointer to one of these as the udata
 * argument of duk_create_heap. A null udata or a null should_stop never stops a script. */
#pragma once

#include "duktape.h"

struct kv_duk_udata {
  duk_bool_t (*should_stop)(void *owner); /* true: end the running script */
  void *owner;
};

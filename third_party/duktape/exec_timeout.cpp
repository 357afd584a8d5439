// The execution-time-out check duktape calls from its interrupt counter.
#include "kv_duktape_hooks.h"

duk_bool_t kv_duk_exec_timeout_check(void* udata) {
  auto* u = static_cast<kv_duk_udata*>(udata);
  if (u == nullptr || u->should_stop == nullptr) return 0;
  return u->should_stop(u->owner);
}

/* The heap user data our execution-time-out check expects: pass a pointer to one of these as the udata
 * argument of duk_create_heap. A null udata or a null should_stop never stops a script. */
#pragma once

#include "duktape.h"

struct kv_duk_udata {
  duk_bool_t (*should_stop)(void* owner); /* true: end the running script */
  void* owner;
};

/* duktape's own digit generation for the number on the stack top (replaced by its text), kept to check
 * ours (kv_duk_number_to_string) against. */
void kv_duk_number_to_string_reference(duk_context* ctx);

/* What duktape's JSON.parse uses to fill the objects and arrays it makes: own, writable, enumerable,
 * configurable members, defined without looking at prototypes (no setter runs, "__proto__" is a
 * member). kv_duk_define_member takes [ ... key value ] from the stack top, kv_duk_define_element
 * [ ... value ]; an array filled this way needs duk_set_length afterwards. */
void kv_duk_define_member(duk_context* ctx, duk_idx_t obj_idx);
void kv_duk_define_element(duk_context* ctx, duk_idx_t arr_idx, duk_uarridx_t index);
/* Room for count members of the new object, or count elements of the new array, at idx. */
void kv_duk_reserve_members(duk_context* ctx, duk_idx_t obj_idx, duk_uint32_t count);
void kv_duk_reserve_elements(duk_context* ctx, duk_idx_t arr_idx, duk_uint32_t count);

/* A script's own property read and write, from C++: kv_duk_get_prop is duk_get_prop ([ ... key ] becomes
 * [ ... value ], answering whether the member was found); kv_duk_put_prop_sloppy takes [ ... key value ]
 * from the stack top and writes as sloppy-mode code does, skipping a write that cannot be done where
 * duk_put_prop, as strict code, throws (it answers whether the write was done). Both are short for a plain
 * member of a plain object's own. */
duk_bool_t kv_duk_get_prop(duk_context* ctx, duk_idx_t obj_idx);
duk_bool_t kv_duk_put_prop_sloppy(duk_context* ctx, duk_idx_t obj_idx);
/* [ ... v1 v2 ] becomes [ ... object ]: a new object with the members key1: v1 and key2: v2, defined as the
 * object literal {key1: v1, key2: v2} defines them; the keys are the heap pointers of two different strings
 * that are no array index. */
void kv_duk_push_pair(duk_context* ctx, void* key1, void* key2);

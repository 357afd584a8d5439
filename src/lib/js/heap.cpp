// The interpreter wrapper: every call into the interpreter runs inside a protected call, so an interpreter
// error (out of memory, a throw, a stop) comes back as a failure value and never reaches the fatal handler.
#include "lib/js/heap.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <utility>

#include "duktape.h"
#include "json/number.h"
#include "kv_duktape_hooks.h"
#include "lib/js/block_pool.h"

namespace kv::lib::js {
namespace {

using nlohmann::json;

constexpr int kMaxDepth = 1000;
constexpr char kStoppedText[] = "RangeError: execution timeout";
// The hidden member of a Number object that stands for a number a double cannot carry: its JSON text.
constexpr char kKeptTextKey[] =
    "\xFF"
    "kvNumberText";

// Texts cross into the interpreter as ECMAScript 5 sees them, one UTF-16 code unit per character: the
// interpreter takes CESU-8 (a character beyond U+FFFF as two encoded surrogates), and texts coming out are
// turned back into UTF-8 (a surrogate pair joined into one character, a lone surrogate as U+FFFD), so
// a script sees a character beyond U+FFFF as a string of length 2, and what leaves a script is valid UTF-8
// wherever it came in as such.

// UTF-8 in, CESU-8 out: each four-byte sequence becomes two three-byte surrogates; other bytes stay as
// they are (invalid UTF-8 included).
std::string Cesu8(std::string_view in) {
  auto u = [in](size_t i) { return static_cast<unsigned char>(in[i]); };
  size_t i = 0;
  while (i < in.size() && u(i) < 0xF0) ++i;
  if (i == in.size()) return std::string(in);
  std::string out(in.substr(0, i));
  out.reserve(in.size() + 8);
  auto put = [&out](unsigned unit) {
    out += static_cast<char>(0xE0 | (unit >> 12));
    out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  };
  for (; i < in.size(); ++i) {
    if (u(i) >= 0xF0 && u(i) <= 0xF4 && i + 3 < in.size() && (u(i + 1) & 0xC0) == 0x80 &&
        (u(i + 2) & 0xC0) == 0x80 && (u(i + 3) & 0xC0) == 0x80) {
      unsigned cp = ((u(i) & 0x07u) << 18) | ((u(i + 1) & 0x3Fu) << 12) | ((u(i + 2) & 0x3Fu) << 6) |
                    (u(i + 3) & 0x3Fu);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        cp -= 0x10000;
        put(0xD800u | (cp >> 10));
        put(0xDC00u | (cp & 0x3FFu));
        i += 3;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

// CESU-8 out of the interpreter, UTF-8 back: a surrogate pair becomes one four-byte character and a lone
// surrogate U+FFFD; other bytes stay as they are.
std::string Utf8(const char* p, size_t n) {
  std::string out;
  if (p == nullptr) return out;
  if (std::memchr(p, 0xED, n) == nullptr) return std::string(p, n);
  out.reserve(n);
  auto u = [p](size_t i) { return static_cast<unsigned char>(p[i]); };
  // The surrogate encoded at i (0xD800 to 0xDFFF), or 0 when there is none.
  auto surrogate = [&](size_t i) -> unsigned {
    if (i + 2 >= n || u(i) != 0xED || (u(i + 1) & 0xE0) != 0xA0 || (u(i + 2) & 0xC0) != 0x80) return 0;
    return 0xD000u | ((u(i + 1) & 0x3Fu) << 6) | (u(i + 2) & 0x3Fu);
  };
  for (size_t i = 0; i < n; ++i) {
    unsigned hi = surrogate(i);
    if (hi == 0) {
      out += p[i];
      continue;
    }
    unsigned lo = hi < 0xDC00u ? surrogate(i + 3) : 0;
    if (lo < 0xDC00u) {
      out += "\xEF\xBF\xBD";
      i += 2;
      continue;
    }
    unsigned cp = 0x10000u + ((hi - 0xD800u) << 10) + (lo - 0xDC00u);
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
    i += 5;
  }
  return out;
}

// No four-byte UTF-8 sequence (lead byte 0xF0 or above) in text: looked for 16 and then eight bytes at a
// time, as a whole message passes through here.
bool NoFourByteSequence(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  constexpr std::uint64_t kF0 = kOnes * 0xF0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i f0 = _mm_set1_epi8(static_cast<char>(0xF0));
  for (; i + 16 <= text.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // max(v, 0xF0) == v exactly where the byte is 0xF0 or above.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, f0), v)) != 0) return false;
  }
#endif
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, text.data() + i, 8);
    std::uint64_t v = (x & kF0) ^ kF0;  // a zero byte where the byte is 0xF0 to 0xFF
    if (((v - kOnes) & ~v & kHigh) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0xF0) return false;
  }
  return true;
}

void PushText(duk_context* ctx, std::string_view text) {
  if (NoFourByteSequence(text)) {
    duk_push_lstring(ctx, text.data(), text.size());
    return;
  }
  std::string cesu = Cesu8(text);
  duk_push_lstring(ctx, cesu.data(), cesu.size());
}

}  // namespace

struct Heap::State {
  BlockPool pool;  // declared first: it outlives the interpreter heap, which frees into it
  kv_duk_udata udata{};
  duk_context* ctx = nullptr;
  std::function<bool()> should_stop;
  bool stopped = false;
  std::vector<std::unique_ptr<Native>> natives;
  // The text of the script whose compiled function the heap stash keeps (a node runs the same script for
  // every message; compiling it is most of a small run's cost).
  std::string compiled_source;
  bool have_compiled = false;
  // What SetJsonText read ahead, and the interpreter's copy of the text it belongs to (the heap stash holds
  // that text, so no other text can take its address meanwhile).
  std::vector<JsonTape::Token> tape;
  void* tape_text = nullptr;
  std::string scratch;
  // What such a Number object turns into under JSON.stringify: a text that begins with this mark (U+FDD0,
  // a character no text is meant to hold, and a random tag of the heap) and ends with the number's JSON
  // text. Texts read back with GetTexts have each such string replaced by the number's text.
  std::string number_mark;
  bool kept_numbers = false;  // such an object was ever made in this heap
  bool marking = false;       // JSON.stringify writes such objects as marks (else as their double)
  bool number_marks = false;  // DefineNumberMarks was called: the tape builds such objects
  // The interpreter's strings of short member names the tape met lately, so that building a
  // message pushes each again without looking it up in the interpreter's string table; the heap stash
  // holds each one (slot i of an array there), so none goes while it is listed.
  struct KeptText {
    std::string bytes;
    void* string = nullptr;
  };
  std::vector<KeptText> kept_texts;
  void* kept_texts_array = nullptr;  // the stash's array

  ~State() {
    if (ctx == nullptr) return;
    // Finalizers run while the heap is destroyed; do not let one of them run for ever.
    stopped = true;
    duk_destroy_heap(ctx);
  }

  bool ShouldStop() {
    if (stopped) return true;
    if (!should_stop) return false;
    try {
      stopped = should_stop();
    } catch (...) {
      stopped = true;
    }
    return stopped;
  }
};

namespace {

using State = Heap::State;

duk_bool_t ShouldStopHook(void* owner) { return static_cast<State*>(owner)->ShouldStop() ? 1 : 0; }

State& StateOf(duk_context* ctx) {
  duk_memory_functions mf;
  duk_get_memory_functions(ctx, &mf);
  return *static_cast<State*>(static_cast<kv_duk_udata*>(mf.udata)->owner);
}

void Push(duk_context* ctx, const json& v, int depth) {
  if (depth > kMaxDepth) duk_error(ctx, DUK_ERR_RANGE_ERROR, "value nests too deeply");
  duk_require_stack(ctx, 2);
  switch (v.type()) {
    case json::value_t::binary:
      if (auto text = kv::json::NumberTextOf(v)) {
        duk_push_lstring(ctx, text->data(), text->size());
        duk_to_number(ctx, -1);
        return;
      }
      duk_push_null(ctx);
      return;
    case json::value_t::null:
      duk_push_null(ctx);
      return;
    case json::value_t::discarded:
      duk_push_undefined(ctx);
      return;
    case json::value_t::boolean:
      duk_push_boolean(ctx, v.get<bool>() ? 1 : 0);
      return;
    case json::value_t::number_integer:
      duk_push_number(ctx, static_cast<double>(v.get<std::int64_t>()));
      return;
    case json::value_t::number_unsigned:
      duk_push_number(ctx, static_cast<double>(v.get<std::uint64_t>()));
      return;
    case json::value_t::number_float:
      duk_push_number(ctx, v.get<double>());
      return;
    case json::value_t::string: {
      PushText(ctx, v.get_ref<const std::string&>());
      return;
    }
    case json::value_t::array: {
      duk_push_array(ctx);
      duk_uarridx_t i = 0;
      for (const auto& e : v) {
        Push(ctx, e, depth + 1);
        duk_put_prop_index(ctx, -2, i++);
      }
      return;
    }
    case json::value_t::object:
      duk_push_object(ctx);
      for (const auto& [key, e] : v.items()) {
        std::string k = Cesu8(key);
        Push(ctx, e, depth + 1);
        duk_put_prop_lstring(ctx, -2, k.data(), k.size());
      }
      return;
  }
  duk_push_undefined(ctx);
}

void ThrowStopped(duk_context* ctx) { duk_error(ctx, DUK_ERR_RANGE_ERROR, "execution timeout"); }

json Read(duk_context* ctx, duk_idx_t idx, Numbers numbers, int depth, State& s) {
  idx = duk_normalize_index(ctx, idx);
  switch (duk_get_type(ctx, idx)) {
    case DUK_TYPE_BOOLEAN:
      return duk_get_boolean(ctx, idx) != 0;
    case DUK_TYPE_NUMBER: {
      double d = duk_get_number(ctx, idx);
      if (numbers == Numbers::kIntegralAsInteger && IsIntegral(d)) return static_cast<std::int64_t>(d);
      return d;
    }
    case DUK_TYPE_STRING: {
      duk_size_t n = 0;
      const char* p = duk_get_lstring(ctx, idx, &n);
      return Utf8(p, n);
    }
    case DUK_TYPE_LIGHTFUNC:
      return json::object();
    case DUK_TYPE_OBJECT:
      break;
    default:  // none, undefined, null, buffer, pointer
      return nullptr;
  }
  if (depth >= kMaxDepth) duk_error(ctx, DUK_ERR_RANGE_ERROR, "value nests too deeply");
  duk_require_stack(ctx, 4);
  if (s.kept_numbers) {
    bool kept = duk_get_prop_string(ctx, idx, kKeptTextKey) != 0 && duk_is_string(ctx, -1);
    json text = kept ? kv::json::NumberText(duk_get_string(ctx, -1)) : json();
    duk_pop(ctx);
    if (kept) return text;
  }
  if (duk_is_array(ctx, idx)) {
    json out = json::array();
    duk_size_t n = duk_get_length(ctx, idx);
    for (duk_size_t i = 0; i < n; ++i) {
      // A sparse array can claim billions of elements: keep such a read stoppable.
      if ((i & 0xFFFF) == 0xFFFF && s.ShouldStop()) ThrowStopped(ctx);
      duk_get_prop_index(ctx, idx, static_cast<duk_uarridx_t>(i));
      out.push_back(Read(ctx, -1, numbers, depth + 1, s));
      duk_pop(ctx);
    }
    return out;
  }
  json out = json::object();
  duk_enum(ctx, idx, DUK_ENUM_OWN_PROPERTIES_ONLY);
  while (duk_next(ctx, -1, 1) != 0) {
    if (!duk_is_undefined(ctx, -1)) {
      duk_size_t n = 0;
      const char* k = duk_to_lstring(ctx, -2, &n);
      out[Utf8(k, n)] = Read(ctx, -1, numbers, depth + 1, s);
    }
    duk_pop_2(ctx);
  }
  duk_pop(ctx);
  return out;
}

// Appends code unit u as the interpreter writes it: one to three bytes, a surrogate on its own as three.
void PutUnit(std::string& out, unsigned u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// The text between quotes p[0, n) with its escapes resolved (the tape has checked them).
void Unescape(const char* p, size_t n, std::string& out) {
  out.clear();
  auto hex = [](char c) -> unsigned {
    if (c <= '9') return static_cast<unsigned>(c - '0');
    return static_cast<unsigned>((c | 0x20) - 'a' + 10);
  };
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != '\\') {
      out += p[i];
      continue;
    }
    char e = p[++i];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u':
        PutUnit(out, (hex(p[i + 1]) << 12) | (hex(p[i + 2]) << 8) | (hex(p[i + 3]) << 4) | hex(p[i + 4]));
        i += 4;
        break;
      default:
        out += e;
        break;  // " \ /
    }
  }
}

duk_ret_t KeptNumberToJson(duk_context* ctx) {
  State& s = StateOf(ctx);
  duk_push_this(ctx);
  if (!s.marking) {
    duk_to_number(ctx, -1);
    return 1;
  }
  duk_get_prop_string(ctx, -1, kKeptTextKey);
  duk_push_lstring(ctx, s.number_mark.data(), s.number_mark.size());
  duk_swap_top(ctx, -2);
  duk_concat(ctx, 2);
  return 1;
}

// Turns the number on top of the stack, which a double cannot carry (text[0, n)), into a Number object of
// that value that JSON.stringify writes as its double, or as the mark and the text while the function of
// DefineNumberMarks has switched marking on, and that Get reads as the text: a script computes with the
// nearest double, and a number it passes on unchanged leaves as it came.
void KeepNumber(duk_context* ctx, const char* text, size_t n, State& s) {
  s.kept_numbers = true;
  duk_to_object(ctx, -1);
  constexpr duk_uint_t kHidden = DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_HAVE_WRITABLE |
                                 DUK_DEFPROP_HAVE_ENUMERABLE | DUK_DEFPROP_HAVE_CONFIGURABLE;
  duk_push_string(ctx, kKeptTextKey);
  duk_push_lstring(ctx, text, n);
  duk_def_prop(ctx, -3, kHidden);
  duk_push_string(ctx, "toJSON");
  duk_push_c_function(ctx, &KeptNumberToJson, 1);
  duk_def_prop(ctx, -3, kHidden | DUK_DEFPROP_WRITABLE | DUK_DEFPROP_CONFIGURABLE);
}

// Replaces each JSON string that a kept number became (the mark and the number's text) by that text.
void RestoreNumbers(std::string& text, std::string_view mark) {
  std::string quoted = "\"" + std::string(mark);
  size_t at = text.find(quoted);
  if (at == std::string::npos) return;
  std::string out;
  size_t done = 0;
  for (; at != std::string::npos; at = text.find(quoted, at)) {
    size_t from = at + quoted.size();
    size_t end = text.find('"', from);
    if (end == std::string::npos) break;
    std::string_view number(text.data() + from, end - from);
    if (number.empty() || number.find_first_not_of("0123456789+-.eE") != std::string_view::npos) {
      at = from;
      continue;
    }
    out.append(text, done, at - done);
    out.append(number);
    done = at = end + 1;
  }
  out.append(text, done);
  text = std::move(out);
}

constexpr char kKeptTextsKey[] = "kvKeptTexts";
constexpr std::size_t kKeptTexts = 256;       // slots
constexpr std::size_t kLongestKeptText = 32;  // bytes

// Pushes the interpreter's string of a member name, as duk_push_lstring would: the same string, for the
// string table holds one string for each text. A short name met lately is pushed from the heap's list.
void PushKey(duk_context* ctx, std::string_view text, State& s) {
  if (text.size() > kLongestKeptText) {
    duk_push_lstring(ctx, text.data(), text.size());
    return;
  }
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  if (s.kept_texts.empty()) {
    s.kept_texts.resize(kKeptTexts);
    duk_push_heap_stash(ctx);
    duk_push_array(ctx);
    s.kept_texts_array = duk_get_heapptr(ctx, -1);
    duk_put_prop_string(ctx, -2, kKeptTextsKey);
    duk_pop(ctx);
  }
  std::size_t slot = h % kKeptTexts;
  State::KeptText& kept = s.kept_texts[slot];
  if (kept.string != nullptr && kept.bytes == text) {
    duk_push_heapptr(ctx, kept.string);
    return;
  }
  duk_require_stack(ctx, 4);
  duk_push_lstring(ctx, text.data(), text.size());
  // Listed in the stash first: the string the slot held before may go once it is replaced there.
  duk_push_heapptr(ctx, s.kept_texts_array);
  duk_dup(ctx, -2);
  duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(slot));
  duk_pop(ctx);
  kept.bytes.assign(text);
  kept.string = duk_get_heapptr(ctx, -1);
}

// Pushes the value that starts at t, with text bytes from base; returns the token after it. Members are
// defined, not assigned, by the calls the interpreter's JSON.parse uses: no setter on a prototype runs and
// "__proto__" is a member.
const JsonTape::Token* PushTape(duk_context* ctx, const char* base, const JsonTape::Token* t, State& s) {
  using Kind = JsonTape::Kind;
  switch (t->kind) {
    case Kind::kNull:
      duk_push_null(ctx);
      return t + 1;
    case Kind::kFalse:
      duk_push_false(ctx);
      return t + 1;
    case Kind::kTrue:
      duk_push_true(ctx);
      return t + 1;
    case Kind::kNumber:
      duk_push_number(ctx, t->number);
      return t + 1;
    case Kind::kNumberText:
      // The interpreter's own conversion, which its JSON.parse shares.
      duk_push_lstring(ctx, base + t->at, t->size);
      duk_to_number(ctx, -1);
      if (s.number_marks && kv::json::KeepsText(std::string_view(base + t->at, t->size)))
        KeepNumber(ctx, base + t->at, t->size, s);
      return t + 1;
    case Kind::kText:
      duk_push_lstring(ctx, base + t->at, t->size);
      return t + 1;
    case Kind::kEscapedText:
      Unescape(base + t->at, t->size, s.scratch);
      duk_push_lstring(ctx, s.scratch.data(), s.scratch.size());
      return t + 1;
    case Kind::kArray: {
      duk_require_stack(ctx, 4);
      duk_push_array(ctx);
      kv_duk_reserve_elements(ctx, -1, t->size);
      duk_uarridx_t i = 0;
      for (++t; t->kind != Kind::kEnd;) {
        t = PushTape(ctx, base, t, s);
        kv_duk_define_element(ctx, -2, i++);
      }
      duk_set_length(ctx, -1, i);
      return t + 1;
    }
    case Kind::kObject:
      duk_require_stack(ctx, 4);
      duk_push_object(ctx);
      kv_duk_reserve_members(ctx, -1, t->size);
      for (++t; t->kind != Kind::kEnd;) {
        if (t->kind == Kind::kText) {
          PushKey(ctx, std::string_view(base + t->at, t->size), s);
          ++t;
        } else {
          t = PushTape(ctx, base, t, s);
        }
        t = PushTape(ctx, base, t, s);
        kv_duk_define_member(ctx, -3);
      }
      return t + 1;
    case Kind::kEnd:
      break;
  }
  duk_push_undefined(ctx);
  return t + 1;
}

constexpr char kJsonTextKey[] = "kvJsonText";

duk_ret_t JsonParse(duk_context* ctx) {
  State& s = StateOf(ctx);
  if (!s.tape.empty() && duk_is_string(ctx, 0) && duk_get_heapptr(ctx, 0) == s.tape_text) {
    duk_size_t n = 0;
    const char* base = duk_get_lstring(ctx, 0, &n);
    PushTape(ctx, base, s.tape.data(), s);
    return 1;
  }
  duk_json_decode(ctx, 0);
  return 1;
}

duk_ret_t SetMarking(duk_context* ctx) {
  StateOf(ctx).marking = duk_to_boolean(ctx, 0) != 0;
  return 0;
}

// Pushes JSON.stringify(value at idx), called as the script would call it: JSON and its stringify looked up
// afresh, with JSON as this.
void PushStringified(duk_context* ctx, duk_idx_t idx) {
  idx = duk_normalize_index(ctx, idx);
  duk_require_stack(ctx, 4);
  duk_get_global_string(ctx, "JSON");
  duk_get_prop_string(ctx, -1, "stringify");
  duk_swap_top(ctx, -2);
  duk_dup(ctx, idx);
  duk_call_method(ctx, 1);
}

// texts(p) of DefineOutputTexts.
duk_ret_t OutputTexts(duk_context* ctx) {
  State& s = StateOf(ctx);
  // Marking ends with the call, thrown out of or not.
  struct Marking {
    State& s;
    ~Marking() { s.marking = false; }
  } marking{s};
  s.marking = true;
  duk_set_top(ctx, 1);
  duk_push_array(ctx);  // 1: the texts
  if (!duk_is_array(ctx, 0)) {
    PushStringified(ctx, 0);
    duk_put_prop_index(ctx, 1, 0);
    return 1;
  }
  // The length is read again for every element: a toJSON or a getter may change it.
  for (duk_uarridx_t i = 0; i < duk_get_length(ctx, 0); ++i) {
    // A sparse array can claim billions of elements: keep the loop stoppable.
    if ((i & 0xFFFF) == 0xFFFF && s.ShouldStop()) ThrowStopped(ctx);
    duk_get_prop_index(ctx, 0, i);
    bool truthy = duk_to_boolean(ctx, -1) != 0;
    duk_pop(ctx);
    if (truthy) {
      duk_get_prop_index(ctx, 0, i);  // read again, as `p[i] ? JSON.stringify(p[i]) : ''` does
      PushStringified(ctx, -1);
      duk_remove(ctx, -2);
    } else {
      duk_push_string(ctx, "");
    }
    duk_put_prop_index(ctx, 1, i);
  }
  return 1;
}

duk_ret_t CallNative(duk_context* ctx) {
  State& s = StateOf(ctx);
  Native& fn = *s.natives.at(static_cast<size_t>(duk_get_current_magic(ctx)));
  std::vector<json> args;
  duk_idx_t n = duk_get_top(ctx);
  args.reserve(static_cast<size_t>(n));
  for (duk_idx_t i = 0; i < n; ++i) args.push_back(Read(ctx, i, Numbers::kDouble, 0, s));
  Result<std::optional<json>> r = Fail("native function failed");
  try {
    r = fn(args);
  } catch (const std::exception& e) {
    r = Fail(e.what());
  } catch (...) {
  }
  if (!r) duk_error(ctx, DUK_ERR_ERROR, "%s", Cesu8(r.error().text).c_str());
  if (!r->has_value()) return 0;
  Push(ctx, **r, 0);
  return 1;
}

std::string ErrorText(duk_context* ctx) {
  duk_size_t n = 0;
  const char* p = duk_safe_to_lstring(ctx, -1, &n);
  return Utf8(p, n);
}

// Runs f(ctx) as a protected call; an interpreter error becomes a failure with its text.
template <class F>
Result<> Protected(State& s, F&& f) {
  auto call = [](duk_context* ctx, void* udata) -> duk_ret_t {
    (*static_cast<std::remove_reference_t<F>*>(udata))(ctx);
    return 0;
  };
  duk_int_t rc = duk_safe_call(s.ctx, call, &f, 0, 1);
  if (rc != DUK_EXEC_SUCCESS) {
    std::string text = ErrorText(s.ctx);
    duk_pop(s.ctx);
    return Fail(std::move(text));
  }
  duk_pop(s.ctx);
  return {};
}

}  // namespace

bool IsIntegral(double d) {
  return std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
}

namespace {

// The allocation hooks get the udata; its owner is the state, which holds the pool.
BlockPool& PoolOf(void* udata) {
  return static_cast<Heap::State*>(static_cast<kv_duk_udata*>(udata)->owner)->pool;
}
void* PoolAlloc(void* udata, duk_size_t n) { return PoolOf(udata).Allocate(n); }
void* PoolRealloc(void* udata, void* p, duk_size_t n) { return PoolOf(udata).Reallocate(p, n); }
void PoolFree(void* udata, void* p) { PoolOf(udata).Free(p); }

}  // namespace

Heap::Heap(std::unique_ptr<State> state) : s_(std::move(state)) {}
Heap::Heap(Heap&&) noexcept = default;
Heap& Heap::operator=(Heap&&) noexcept = default;
Heap::~Heap() = default;

Result<Heap> Heap::Create(std::function<bool()> should_stop) {
  auto s = std::make_unique<State>();
  s->should_stop = std::move(should_stop);
  s->udata.should_stop = &ShouldStopHook;
  s->udata.owner = s.get();
  s->ctx = duk_create_heap(PoolAlloc, PoolRealloc, PoolFree, &s->udata, nullptr);
  if (s->ctx == nullptr) return Fail("cannot create an interpreter heap");
  std::random_device random;
  s->number_mark = "\xEF\xB7\x90kv";
  for (int i = 0; i < 4; ++i) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", random());
    s->number_mark += hex;
  }
  s->number_mark += ':';
  return Heap(std::move(s));
}

Result<> Heap::Set(std::string_view name, const json& value) {
  if (!s_) return Fail("no interpreter heap");
  return Protected(*s_, [&](duk_context* ctx) {
    Push(ctx, value, 0);
    duk_put_global_lstring(ctx, name.data(), name.size());
  });
}

Result<> Heap::SetString(std::string_view name, std::string_view text) {
  if (!s_) return Fail("no interpreter heap");
  return Protected(*s_, [&](duk_context* ctx) {
    PushText(ctx, text);
    duk_put_global_lstring(ctx, name.data(), name.size());
  });
}

Result<> Heap::SetJsonText(std::string_view name, std::string_view text, const JsonTape& tape) {
  if (!s_) return Fail("no interpreter heap");
  State& s = *s_;
  s.tape.clear();
  s.tape_text = nullptr;
  return Protected(s, [&](duk_context* ctx) {
    PushText(ctx, text);
    duk_push_heap_stash(ctx);
    duk_dup(ctx, -2);
    duk_put_prop_string(ctx, -2, kJsonTextKey);
    duk_pop(ctx);
    // The tape's offsets are the text's own: good for the interpreter's copy only when that is the same
    // bytes, which it is unless the text has characters beyond U+FFFF (which the tape refuses).
    if (!tape.empty()) {
      s.tape.assign(tape.tokens().begin(), tape.tokens().end());
      s.tape_text = duk_get_heapptr(ctx, -1);
    }
    duk_put_global_lstring(ctx, name.data(), name.size());
  });
}

Result<> Heap::DefineNumberMarks(std::string_view name) {
  if (!s_) return Fail("no interpreter heap");
  s_->number_marks = true;
  return Protected(*s_, [&](duk_context* ctx) {
    duk_push_c_function(ctx, &SetMarking, 1);
    duk_put_global_lstring(ctx, name.data(), name.size());
  });
}

Result<> Heap::DefineOutputTexts(std::string_view name) {
  if (!s_) return Fail("no interpreter heap");
  return Protected(*s_, [&](duk_context* ctx) {
    duk_push_c_function(ctx, &OutputTexts, 1);
    duk_put_global_lstring(ctx, name.data(), name.size());
  });
}

Result<> Heap::DefineJsonParse(std::string_view name) {
  if (!s_) return Fail("no interpreter heap");
  return Protected(*s_, [&](duk_context* ctx) {
    duk_push_c_function(ctx, &JsonParse, 1);
    duk_put_global_lstring(ctx, name.data(), name.size());
  });
}

Result<> Heap::Define(std::string_view name, Native fn) {
  if (!s_) return Fail("no interpreter heap");
  if (s_->natives.size() >= 0x7FFF) return Fail("too many native functions");
  s_->natives.push_back(std::make_unique<Native>(std::move(fn)));
  auto magic = static_cast<duk_int_t>(s_->natives.size() - 1);
  return Protected(*s_, [&](duk_context* ctx) {
    duk_push_c_function(ctx, &CallNative, DUK_VARARGS);
    duk_set_magic(ctx, -1, magic);
    duk_put_global_lstring(ctx, name.data(), name.size());
  });
}

namespace {
constexpr char kCompiledKey[] = "kvCompiled";
}  // namespace

Result<> Heap::Run(std::string_view script) {
  if (!s_) return Fail("no interpreter heap");
  if (s_->ShouldStop()) return Fail(kStoppedText);
  State& s = *s_;
  if (!s.have_compiled || s.compiled_source != script) {
    // Compiled once and kept: calling the compiled global code again runs it as a fresh compile would.
    s.have_compiled = false;
    std::string source = Cesu8(script);
    auto compiled = Protected(s, [&](duk_context* ctx) {
      duk_push_heap_stash(ctx);
      duk_compile_lstring(ctx, 0, source.data(), source.size());
      duk_put_prop_string(ctx, -2, kCompiledKey);
      duk_pop(ctx);
    });
    if (!compiled) return compiled;
    s.compiled_source.assign(script);
    s.have_compiled = true;
  }
  return Protected(s, [&](duk_context* ctx) {
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, kCompiledKey);
    duk_remove(ctx, -2);
    duk_call(ctx, 0);
    duk_pop(ctx);
  });
}

Result<json> Heap::Get(std::string_view name, Numbers numbers) {
  if (!s_) return Fail("no interpreter heap");
  json out;
  auto done = Protected(*s_, [&](duk_context* ctx) {
    duk_get_global_lstring(ctx, name.data(), name.size());
    out = Read(ctx, -1, numbers, 0, *s_);
    duk_pop(ctx);
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

Result<bool> Heap::GetTexts(std::string_view name, std::vector<std::string>& texts) {
  if (!s_) return Fail("no interpreter heap");
  State& s = *s_;
  bool all_texts = false;
  auto done = Protected(s, [&](duk_context* ctx) {
    texts.clear();
    duk_get_global_lstring(ctx, name.data(), name.size());
    if (!duk_is_array(ctx, -1)) {
      (void)Read(ctx, -1, Numbers::kDouble, 0, s);
      duk_pop(ctx);
      return;
    }
    all_texts = true;
    duk_size_t n = duk_get_length(ctx, -1);
    for (duk_size_t i = 0; i < n; ++i) {
      if ((i & 0xFFFF) == 0xFFFF && s.ShouldStop()) ThrowStopped(ctx);
      duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
      if (all_texts && duk_is_string(ctx, -1)) {
        duk_size_t len = 0;
        const char* p = duk_get_lstring(ctx, -1, &len);
        texts.push_back(Utf8(p, len));
      } else {
        all_texts = false;
        (void)Read(ctx, -1, Numbers::kDouble, 1, s);
        texts.emplace_back();
      }
      duk_pop(ctx);
    }
    duk_pop(ctx);
  });
  if (!done) return std::unexpected(done.error());
  if (!all_texts) texts.assign(texts.size(), std::string());
  if (s.kept_numbers) {
    for (auto& t : texts) RestoreNumbers(t, s.number_mark);
  }
  return all_texts;
}

bool Heap::Stopped() const { return s_ && s_->stopped; }

void Heap::Resume() {
  if (s_) s_->stopped = false;
}

std::size_t Heap::BytesInUse() const { return s_ ? s_->pool.InUse() : 0; }

}  // namespace kv::lib::js

// The interpreter wrapper: every call into the interpreter runs inside a protected call, so an interpreter
// error (out of memory, a throw, a stop) comes back as a failure value and never reaches the fatal handler.
#include "lib/js/heap.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <random>
#include <string>
#include <system_error>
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

namespace {

// What CallKept pushes, each held by an array in the heap stash so that the pointers stay good.
struct KeptCall {
  void* f = nullptr;
  void* builtin_parse = nullptr;  // JSON.parse as KeepFunction found it
  void* parse_again = nullptr;    // function (p) { return JSON.parse(p); }
  // Strings.
  void* json = nullptr;
  void* parse = nullptr;
  void* set = nullptr;
  void* get = nullptr;
  void* input = nullptr;
  void* parsed = nullptr;
  void* output = nullptr;
  struct Object {
    void* name = nullptr;
    void* set = nullptr;
    void* get = nullptr;
  };
  std::vector<Object> objects;
};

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
  // The interpreter's copy of the text SetJsonText read last, and the value it built of it until
  // DefineJsonParse's function has handed that out: both held by the stash's array (slots 0 and 1), so
  // that neither goes, and no other text takes the text's address, while they are listed here. Null when
  // the last text was not read.
  void* json_slots = nullptr;
  void* json_text = nullptr;
  void* json_value = nullptr;
  std::string scratch;
  // What such a Number object turns into under JSON.stringify: a text that begins with this mark (U+FDD0,
  // a character no text is meant to hold, and a random tag of the heap) and ends with the number's JSON
  // text. Texts read back with GetTexts have each such string replaced by the number's text.
  std::string number_mark;
  bool kept_numbers = false;  // such an object was ever made in this heap
  bool marking = false;       // JSON.stringify writes such objects as marks (else as their double)
  bool number_marks = false;  // DefineNumberMarks was called: the JSON reader builds such objects
  // The interpreter's strings of short member names the JSON reader met lately, so that building a
  // message pushes each again without looking it up in the interpreter's string table; the heap stash
  // holds each one (slot i of an array there), so none goes while it is listed.
  struct KeptText {
    std::string bytes;
    void* string = nullptr;
  };
  std::vector<KeptText> kept_texts;
  void* kept_texts_array = nullptr;     // the stash's array
  std::unique_ptr<KeptCall> kept_call;  // what KeepFunction kept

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

// The text between quotes p[0, n) with its escapes resolved (the JSON reader has checked them).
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

constexpr int kMaxReadDepth = 500;
constexpr int kMaxExactDigits = 15;
constexpr double kTwoTo53 = 9007199254740992.0;
constexpr std::int32_t kMaxExponent = 10000000;  // the largest the interpreter converts
// The values the reader holds on the stack at once for arrays and objects not yet made (an element, or a
// member's name and value, each); past that an array or object is made with room for what it has so far
// and takes the rest as they come.
constexpr std::size_t kMostHeld = std::size_t{1} << 16;

// Reads a JSON text in one pass, strictly (RFC 8259, UTF-8), and builds on the stack as it goes the value
// that the interpreter's JSON.parse gives for it: the same numbers, texts, key order (a repeated key keeps
// its first place and takes its last value), and members defined, not assigned, by the calls the
// interpreter's JSON.parse uses, so that no setter on a prototype runs and "__proto__" is a member.
// Characters beyond U+FFFF, escapes of lone surrogates, nesting deeper than 500 levels and texts of 4 GiB
// or more are left to the interpreter, which reads them its own way; whatever this reader takes, every
// JSON parser that follows the RFC takes too.
//
// The elements of an array and the members of an object wait on the stack until it closes, so that it is
// made with room for exactly what it holds (a repeated name counted each time).
class JsonReader {
 public:
  JsonReader(duk_context* ctx, State& s, std::string_view text)
      : ctx_(ctx), s_(s), p_(text.data()), end_(text.data() + text.size()), size_(text.size()) {}

  // The value of the whole text on the stack top; false, with the stack and the heap's number state as they
  // were, when the text is not one JSON value the reader takes.
  bool Document() {
    duk_idx_t top = duk_get_top(ctx_);
    bool kept_numbers = s_.kept_numbers;
    SkipSpace();
    object_ = p_ < end_ && *p_ == '{';
    if (size_ < std::numeric_limits<std::uint32_t>::max() && Value(0)) {
      SkipSpace();
      if (p_ == end_) return true;
    }
    duk_set_top(ctx_, top);
    s_.kept_numbers = kept_numbers;
    return false;
  }

  // Whether the text read is a JSON object (a number kept as a Number object is not).
  bool IsObject() const { return object_; }

 private:
  // Before each push of the reader's own: the stack is grown a few hundred slots at a time, with room left
  // for the temporaries of the calls that push (KeepNumber, PushKey).
  void Room() {
    if (room_ < 8) {
      duk_require_stack(ctx_, 256 + 8);
      room_ = 256 + 8;
    }
    --room_;
  }

  void SkipSpace() {
    // Most places have no blank at all: anything above the space is not one.
    if (p_<end_&& static_cast<unsigned char>(*p_)> ' ') return;
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool Literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    Room();
    return true;
  }

  bool Value(int depth) {
    SkipSpace();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return Object(depth + 1);
      case '[':
        return Array(depth + 1);
      case '"':
        return Text(false);
      case 't':
        if (!Literal("true")) return false;
        duk_push_true(ctx_);
        return true;
      case 'f':
        if (!Literal("false")) return false;
        duk_push_false(ctx_);
        return true;
      case 'n':
        if (!Literal("null")) return false;
        duk_push_null(ctx_);
        return true;
      default:
        return Number();
    }
  }

  // The place of a container about to be read: an undefined value that the container replaces once made.
  duk_idx_t Place() {
    Room();
    duk_push_undefined(ctx_);
    return duk_get_top_index(ctx_);
  }

  // Makes the object at `at` of the n members held above it (name and value each, in document order),
  // which leave the stack.
  void MakeObject(duk_idx_t at, std::uint32_t n) {
    // Members are defined from the stack top, so the held ones are turned round first.
    duk_idx_t first = at + 1;
    for (std::uint32_t i = 0, j = n - 1; n > 0 && i < j; ++i, --j) {
      duk_swap(ctx_, first + 2 * static_cast<duk_idx_t>(i), first + 2 * static_cast<duk_idx_t>(j));
      duk_swap(ctx_, first + 2 * static_cast<duk_idx_t>(i) + 1, first + 2 * static_cast<duk_idx_t>(j) + 1);
    }
    Room();
    duk_push_object(ctx_);
    kv_duk_reserve_members(ctx_, -1, n);
    duk_replace(ctx_, at);
    for (std::uint32_t i = 0; i < n; ++i) kv_duk_define_member(ctx_, at);
    held_ -= 2 * static_cast<std::size_t>(n);
  }

  // Makes the array at `at` of the n elements held above it, which leave the stack.
  void MakeArray(duk_idx_t at, std::uint32_t n) {
    Room();
    duk_push_array(ctx_);
    kv_duk_reserve_elements(ctx_, -1, n);
    duk_replace(ctx_, at);
    for (std::uint32_t i = n; i-- > 0;) kv_duk_define_element(ctx_, at, i);
    held_ -= n;
  }

  bool Object(int depth) {
    if (depth > kMaxReadDepth) return false;
    ++p_;
    duk_idx_t at = Place();
    std::uint32_t members = 0;
    bool made = false;  // members go straight into the object
    SkipSpace();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      MakeObject(at, 0);
      return true;
    }
    for (;;) {
      SkipSpace();
      if (p_ == end_ || *p_ != '"' || !Text(true)) return false;
      SkipSpace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      if (!Value(depth)) return false;
      ++members;
      if (made) {
        kv_duk_define_member(ctx_, at);
      } else if ((held_ += 2) >= kMostHeld) {
        MakeObject(at, members);
        made = true;
      }
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == '}') break;
      if (*p_ != ',') return false;
      ++p_;
    }
    ++p_;
    if (!made) MakeObject(at, members);
    return true;
  }

  bool Array(int depth) {
    if (depth > kMaxReadDepth) return false;
    ++p_;
    duk_idx_t at = Place();
    std::uint32_t elements = 0;
    bool made = false;  // elements go straight into the array
    SkipSpace();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      MakeArray(at, 0);
      duk_set_length(ctx_, at, 0);
      return true;
    }
    for (;;) {
      if (!Value(depth)) return false;
      if (made) {
        kv_duk_define_element(ctx_, at, elements);
      } else if ((held_ += 1) >= kMostHeld) {
        MakeArray(at, elements + 1);
        made = true;
      }
      ++elements;
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == ']') break;
      if (*p_ != ',') return false;
      ++p_;
    }
    ++p_;
    if (!made) MakeArray(at, elements);
    duk_set_length(ctx_, at, elements);
    return true;
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The code unit of the four hex digits at q, or -1.
  int Unit(const char* q) const {
    if (end_ - q < 4) return -1;
    int u = 0;
    for (int i = 0; i < 4; ++i) {
      int h = Hex(q[i]);
      if (h < 0) return -1;
      u = u * 16 + h;
    }
    return u;
  }

  // Past the plain ASCII characters at p_: none is a quote, a backslash, a control character or a byte of
  // 0x80 and above (the start or rest of a longer character, to be checked, or of one beyond U+FFFF, which
  // the reader refuses), looked for 16 bytes at a time, then eight (the only way without SSE2).
  void SkipPlain() {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    while (end_ - p_ >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      // Signed compare: bytes from 0x80 up are negative, so they count as below 0x20 here too.
      __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                  _mm_cmplt_epi8(v, space));
      int mask = _mm_movemask_epi8(stop);
      if (mask != 0) {
        p_ += __builtin_ctz(static_cast<unsigned>(mask));
        return;
      }
      p_ += 16;
    }
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    while (end_ - p_ >= 8) {
      std::uint64_t x;
      std::memcpy(&x, p_, 8);
      auto zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };  // a flag where a byte is 0
      // Any byte that is a quote, a backslash, below 0x20 or from 0x80 up: the bytes are then looked at one
      // by one.
      if ((zero(x ^ (kOnes * '"')) | zero(x ^ (kOnes * '\\')) | ((x - kOnes * 0x20) & ~x & kHigh) |
           (x & kHigh)) != 0)
        return;
      p_ += 8;
    }
  }

  [[gnu::always_inline]] bool Text(bool key) {
    const char* start = ++p_;
    bool escaped = false;
    for (;;) {
      SkipPlain();
      if (p_ == end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (++p_ == end_) return false;
        switch (*p_) {
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            ++p_;
            continue;
          case 'u':
            break;
          default:
            return false;
        }
        int u = Unit(p_ + 1);
        if (u < 0) return false;
        p_ += 5;
        if (u >= 0xDC00 && u <= 0xDFFF) return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
          int lo = end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' ? Unit(p_ + 2) : -1;
          if (lo < 0xDC00 || lo > 0xDFFF) return false;
          p_ += 6;
        }
        continue;
      }
      if (c < 0x80) {
        ++p_;
        continue;
      }
      // Two- and three-byte characters only, shortest form, no encoded surrogates.
      auto u = [this](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
      auto cont = [&](std::ptrdiff_t i) { return p_ + i < end_ && (u(i) & 0xC0) == 0x80; };
      if (c >= 0xC2 && c <= 0xDF && cont(1)) {
        p_ += 2;
        continue;
      }
      if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
        if (c == 0xE0 && u(1) < 0xA0) return false;
        if (c == 0xED && u(1) >= 0xA0) return false;
        p_ += 3;
        continue;
      }
      return false;
    }
    std::string_view text(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    Room();
    if (escaped) {
      Unescape(text.data(), text.size(), s_.scratch);
      duk_push_lstring(ctx_, s_.scratch.data(), s_.scratch.size());
    } else if (key) {
      PushKey(ctx_, text, s_);
    } else {
      duk_push_lstring(ctx_, text.data(), text.size());
    }
    return true;
  }

  bool Number() {
    const char* start = p_;
    auto digit = [this] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
    // The significant digits before any exponent (leading zeros are not), counted up to one more than 15,
    // and as one integer while there are at most 15 of them; and how many digits stand after the point,
    // counted up to one more than 22.
    int digits = 0, places = 0;
    std::uint64_t whole = 0;
    auto take = [&] {
      auto c = static_cast<std::uint64_t>(*p_++ - '0');
      if (digits > 0 || c != 0) {
        if (digits < kMaxExactDigits) whole = whole * 10 + c;
        if (digits <= kMaxExactDigits) ++digits;
      }
    };
    if (p_ < end_ && *p_ == '-') ++p_;
    if (!digit()) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (digit()) take();
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digit()) return false;
      while (digit()) {
        take();
        if (places <= 22) ++places;
      }
    }
    bool exponent = false;
    std::int32_t power = 0;  // the exponent's digits as written, up to one beyond kMaxExponent
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      exponent = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digit()) return false;
      while (digit()) {
        if (power <= kMaxExponent) power = power * 10 + (*p_ - '0');
        ++p_;
      }
    }
    Room();
    // At most 15 significant digits and 22 places: the integer and the power of ten are both exact
    // doubles, so their quotient is the correctly rounded value, as any correct conversion gives.
    constexpr double kTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (!exponent && digits <= kMaxExactDigits && places <= 22) {
      double d = static_cast<double>(whole) / kTen[places];
      duk_push_number(ctx_, *start == '-' ? -d : d);
      return true;
    }
    // With at most 15 digits below 2^53 no value lies half-way between two doubles, so every correct
    // conversion agrees; the rest (more than 15 digits, or 2^53 and beyond, where the interpreter's rounding
    // of a half-way value is its own) are converted by the interpreter, which its JSON.parse shares.
    double d = 0;
    auto [ptr, ec] = std::from_chars(start, p_, d);
    if (digits <= kMaxExactDigits && ec == std::errc() && ptr == p_ && std::fabs(d) < kTwoTo53) {
      duk_push_number(ctx_, d);
      return true;
    }
    // The interpreter's conversion throws a RangeError for an exponent beyond kMaxExponent: such a text
    // is left to its JSON.parse, which throws that error when the script asks for the value.
    if (power > kMaxExponent) return false;
    std::string_view text(start, static_cast<std::size_t>(p_ - start));
    duk_push_lstring(ctx_, text.data(), text.size());
    duk_to_number(ctx_, -1);
    if (s_.number_marks && kv::json::KeepsText(text)) KeepNumber(ctx_, text.data(), text.size(), s_);
    return true;
  }

  duk_context* ctx_;
  State& s_;
  const char* p_;
  const char* end_;
  std::size_t size_;
  int room_ = 0;          // pushes the stack has room for
  std::size_t held_ = 0;  // values held on the stack for containers not yet made
  bool object_ = false;   // the text's value is an object
};

constexpr char kJsonTextKey[] = "kvJsonText";

duk_ret_t JsonParse(duk_context* ctx) {
  State& s = StateOf(ctx);
  if (s.json_text != nullptr && duk_is_string(ctx, 0) && duk_get_heapptr(ctx, 0) == s.json_text) {
    // The value SetJsonText built, once; a further call reads the interpreter's copy of the text again.
    if (s.json_value != nullptr) {
      duk_push_heapptr(ctx, s.json_value);
      s.json_value = nullptr;
      return 1;
    }
    duk_size_t n = 0;
    const char* p = duk_get_lstring(ctx, 0, &n);
    if (JsonReader(ctx, s, std::string_view(p, n)).Document()) return 1;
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
  // The literal forms keep the two names' interpreter strings at hand rather than looking them up again.
  duk_get_global_literal(ctx, "JSON");
  duk_get_prop_literal(ctx, -1, "stringify");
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
    kv_duk_reserve_elements(ctx, 1, 1);  // room for the one text, made once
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

Result<JsonRead> Heap::SetJsonText(std::string_view name, std::string_view text) {
  if (!s_) return Fail("no interpreter heap");
  State& s = *s_;
  s.json_text = nullptr;
  s.json_value = nullptr;
  JsonRead read = JsonRead::kUnread;
  auto done = Protected(s, [&](duk_context* ctx) {
    if (s.json_slots == nullptr) {
      duk_push_heap_stash(ctx);
      duk_push_array(ctx);
      s.json_slots = duk_get_heapptr(ctx, -1);
      duk_put_prop_string(ctx, -2, kJsonTextKey);
      duk_pop(ctx);
    }
    if (JsonReader reader(ctx, s, text); reader.Document()) {
      read = reader.IsObject() ? JsonRead::kObject : JsonRead::kOtherValue;
      // What the reader takes has no character beyond U+FFFF: the interpreter's copy is the same bytes.
      duk_push_lstring(ctx, text.data(), text.size());
    } else {
      duk_push_undefined(ctx);
      PushText(ctx, text);
    }
    // [ value text ]
    duk_push_heapptr(ctx, s.json_slots);
    duk_dup(ctx, -2);
    duk_put_prop_index(ctx, -2, 0);
    duk_dup(ctx, -3);
    duk_put_prop_index(ctx, -2, 1);
    duk_pop(ctx);
    if (read != JsonRead::kUnread) {
      s.json_text = duk_get_heapptr(ctx, -1);
      s.json_value = duk_get_heapptr(ctx, -2);
    }
    duk_put_global_lstring(ctx, name.data(), name.size());
    duk_pop(ctx);
  });
  if (!done) {
    s.json_text = nullptr;
    s.json_value = nullptr;
    return std::unexpected(done.error());
  }
  return read;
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

namespace {

constexpr char kKeptCallKey[] = "kvKeptCall";

// Calls fn as the interpreter calls a native function with one argument, the stack's only value, and
// leaves its answer there alone: for JsonParse and OutputTexts, which use nothing of a call's own (this,
// the function called, its magic), this saves the call's frame.
void CallInPlace(duk_context* ctx, duk_ret_t (*fn)(duk_context*)) {
  duk_require_stack(ctx, DUK_API_ENTRY_STACK);
  if (fn(ctx) > 0) {
    if (duk_get_top(ctx) > 1) duk_replace(ctx, 0);
    duk_set_top(ctx, 1);
  } else {
    duk_set_top(ctx, 0);
    duk_push_undefined(ctx);
  }
}

// this[key] = the value at the stack top, which stays.
void PutGlobal(duk_context* ctx, void* key) {
  duk_push_global_object(ctx);
  duk_push_heapptr(ctx, key);
  duk_dup(ctx, -3);
  kv_duk_put_prop_sloppy(ctx, -3);
  duk_pop(ctx);
}

// The steps of CallKept, on an empty stack.
void CallKeptSteps(duk_context* ctx, const KeptCall& k) {
  duk_require_stack(ctx, 8);
  for (const KeptCall::Object& o : k.objects) {
    // Members defined, as an object literal's are: no setter of Object.prototype runs.
    duk_push_heapptr(ctx, o.set);
    duk_push_heapptr(ctx, o.get);
    kv_duk_push_pair(ctx, k.set, k.get);
    PutGlobal(ctx, o.name);
    duk_pop(ctx);
  }
  duk_push_global_object(ctx);
  duk_push_heapptr(ctx, k.input);
  kv_duk_get_prop(ctx, 0);
  duk_remove(ctx, 0);  // [ p ]
  // JSON as a script's name finds it: the global object is an ordinary one, so a member its read does not
  // find is a name it does not have.
  duk_push_global_object(ctx);
  duk_push_heapptr(ctx, k.json);
  if (!kv_duk_get_prop(ctx, 1)) duk_error(ctx, DUK_ERR_REFERENCE_ERROR, "identifier '%s' undefined", "JSON");
  duk_push_heapptr(ctx, k.parse);
  kv_duk_get_prop(ctx, 2);
  bool builtin = duk_get_heapptr(ctx, 3) == k.builtin_parse;
  duk_set_top(ctx, 1);
  if (builtin) {
    CallInPlace(ctx, &JsonParse);
  } else {
    // Replaced: looked up and called again, as the script's own call would.
    duk_push_heapptr(ctx, k.parse_again);
    duk_dup(ctx, 0);
    duk_call(ctx, 1);
    duk_replace(ctx, 0);
  }
  PutGlobal(ctx, k.parsed);  // [ m ]
  duk_push_heapptr(ctx, k.f);
  duk_dup(ctx, 0);
  duk_call(ctx, 1);
  duk_replace(ctx, 0);
  PutGlobal(ctx, k.input);  // [ f(m) ]
  CallInPlace(ctx, &OutputTexts);
  PutGlobal(ctx, k.output);
}

}  // namespace

bool Heap::KeepFunction(std::string_view source, const KeptSteps& steps) {
  if (!s_) return false;
  State& s = *s_;
  s.kept_call.reset();
  auto k = std::make_unique<KeptCall>();
  bool whole = false;
  std::string text = Cesu8(source);
  auto done = Protected(s, [&](duk_context* ctx) {
    // The interpreter compiles the first function expression of a text and does not look past the one token
    // after it, so a text that goes on beyond the function is found by what that token is: with a lone
    // quote appended, the text fails to compile exactly when the function ends at the text's end.
    if (duk_pcompile_lstring(ctx, DUK_COMPILE_FUNCTION, text.data(), text.size()) != 0) return;
    text += '\'';
    bool quote_fails = duk_pcompile_lstring(ctx, DUK_COMPILE_FUNCTION, text.data(), text.size()) != 0 &&
                       duk_get_error_code(ctx, -1) == DUK_ERR_SYNTAX_ERROR;
    duk_pop(ctx);
    if (!quote_fails) return;
    // [ f ]
    duk_push_heap_stash(ctx);
    duk_push_array(ctx);
    duk_dup(ctx, -1);
    duk_put_prop_string(ctx, -3, kKeptCallKey);
    duk_remove(ctx, -2);
    // [ f array ]
    duk_uarridx_t i = 0;
    auto keep = [&](void*& slot) {
      slot = duk_get_heapptr(ctx, -1);
      duk_put_prop_index(ctx, -2, i++);
    };
    auto keep_string = [&](void*& slot, std::string_view name) {
      std::string cesu = Cesu8(name);
      duk_push_lstring(ctx, cesu.data(), cesu.size());
      keep(slot);
    };
    auto keep_global = [&](void*& slot, std::string_view name) {
      std::string cesu = Cesu8(name);
      duk_get_global_lstring(ctx, cesu.data(), cesu.size());
      keep(slot);
    };
    duk_dup(ctx, -2);
    keep(k->f);
    duk_get_global_string(ctx, "JSON");
    duk_get_prop_string(ctx, -1, "parse");
    duk_remove(ctx, -2);
    keep(k->builtin_parse);
    static constexpr char kParseAgain[] = "function (p) { return JSON.parse(p); }";
    duk_compile_string(ctx, DUK_COMPILE_FUNCTION, kParseAgain);
    keep(k->parse_again);
    keep_string(k->json, "JSON");
    keep_string(k->parse, "parse");
    keep_string(k->set, "set");
    keep_string(k->get, "get");
    keep_string(k->input, steps.input);
    keep_string(k->parsed, steps.parsed);
    keep_string(k->output, steps.output);
    for (const KeptSteps::Object& o : steps.objects) {
      KeptCall::Object& ko = k->objects.emplace_back();
      keep_string(ko.name, o.name);
      keep_global(ko.set, o.set);
      keep_global(ko.get, o.get);
    }
    duk_pop_2(ctx);
    whole = true;
  });
  if (!done || !whole) return false;
  s.kept_call = std::move(k);
  return true;
}

Result<> Heap::CallKept() {
  if (!s_) return Fail("no interpreter heap");
  if (s_->ShouldStop()) return Fail(kStoppedText);
  State& s = *s_;
  if (!s.kept_call) return Fail("no kept function");
  return Protected(s, [&](duk_context* ctx) { CallKeptSteps(ctx, *s.kept_call); });
}

}  // namespace kv::lib::js

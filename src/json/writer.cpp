// Go-compatible JSON text from nlohmann values: one pass appending into one string.
#include "json/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/float_format.h"
#include "json/number.h"
#include "json/text_value.h"
#include "json/utf8.h"

namespace kv::json {
namespace {

// Bytes that are copied unchanged; everything else takes the slow path. JSON: printable ASCII but for
// `"` `\` `<` `>` `&` (bytes above 0x7F go through the UTF-8 check). Console: every byte but controls,
// 0x7F, `"` and `\`.
constexpr std::array<bool, 256> SafeBytes(QuoteStyle style) {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x100; ++c) t[c] = style == QuoteStyle::kConsole ? c != 0x7f : c < 0x80;
  t['"'] = t['\\'] = false;
  if (style == QuoteStyle::kJson) t['<'] = t['>'] = t['&'] = false;
  return t;
}
constexpr std::array<bool, 256> kSafe[] = {SafeBytes(QuoteStyle::kJson), SafeBytes(QuoteStyle::kConsole)};

constexpr char kHex[] = "0123456789abcdef";

// Appends to a string through a pointer: room is made in the string ahead of the writes (doubling, without
// filling it first), and the string is cut to what was written when the sink ends.
class Sink {
 public:
  Sink(std::string& s, std::size_t expect) : s_(s), at_(s.size()) { Room(expect); }
  ~Sink() { s_.resize(at_); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Room for n more bytes at Cursor().
  void Room(std::size_t n) {
    if (s_.size() - at_ < n) Grow(n);
  }
  char* Cursor() { return s_.data() + at_; }
  void Advance(std::size_t n) { at_ += n; }
  void Put(char c) {
    Room(1);
    s_[at_++] = c;
  }
  void Put(std::string_view t) {
    Room(t.size());
    std::memcpy(Cursor(), t.data(), t.size());
    at_ += t.size();
  }
  std::size_t written() const { return at_; }

 private:
  // Takes the capacity the string has first; beyond it, at least doubles it.
  void Grow(std::size_t n) {
    std::size_t want = s_.capacity();
    if (want - at_ < n) want = std::max({want * 2, at_ + n, std::size_t{32}});
    s_.resize_and_overwrite(want, [](char*, std::size_t m) { return m; });
  }

  std::string& s_;
  std::size_t at_;
};

// The size of the last text this thread wrote, as the room to start the next one with: a node's messages
// are much alike. Bounded, so that one large text does not make every later small one reserve as much.
thread_local std::size_t tl_last_size = 0;
constexpr std::size_t kMostStartingRoom = 64 << 10;

void AppendBase64(Sink& out, const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.Room((bytes.size() + 2) / 3 * 4 + 2);
  char* p = out.Cursor();
  char* const begin = p;
  *p++ = '"';
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    unsigned v = bytes[i] << 16;
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = '=';
    *p++ = '=';
  } else if (i + 2 == bytes.size()) {
    unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = '=';
  }
  *p++ = '"';
  out.Advance(static_cast<std::size_t>(p - begin));
}

// The index of the first byte at or after i that is not copied unchanged; s.size() when there is none.
template <QuoteStyle kStyle>
std::size_t SafeRunEnd(std::string_view s, std::size_t i) {
  const char* p = s.data();
  const std::size_t n = s.size();
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i bad;
    if constexpr (kStyle == QuoteStyle::kJson) {
      // Signed: below 0x20 are the controls and, negative, every byte from 0x80 up.
      bad = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
      bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
      bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
      bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
      bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
      bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
    } else {
      // Unsigned: the bytes up to 0x1F are those the minimum with 0x1F leaves unchanged.
      bad = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
      bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)));
      bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
      bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    }
    if (int mask = _mm_movemask_epi8(bad)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  const auto& safe = kSafe[static_cast<int>(kStyle)];
  while (i < n && safe[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

// `after`, when not 0, is written right after the closing quote (the ':' after a key).
template <QuoteStyle kStyle>
void AppendQuotedAs(Sink& out, std::string_view s, char after = 0) {
  std::size_t i = SafeRunEnd<kStyle>(s, 0);
  out.Room(s.size() + 3);
  char* p = out.Cursor();
  p[0] = '"';
  std::memcpy(p + 1, s.data(), i);
  if (i == s.size()) {
    // The common text that needs no escape: one copy between its quotes.
    p[i + 1] = '"';
    p[i + 2] = after;
    out.Advance(i + (after != 0 ? 3 : 2));
    return;
  }
  out.Advance(i + 1);
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // At most 6 bytes for the escape of one byte, or the 3 of a sequence kept as it is.
    out.Room(6);
    char* p = out.Cursor();
    std::size_t taken = 1;
    std::size_t put = 2;
    if (kStyle == QuoteStyle::kConsole || c < 0x80) {
      p[0] = '\\';
      switch (c) {
        case '"':
        case '\\':
          p[1] = static_cast<char>(c);
          break;
        case '\n':
          p[1] = 'n';
          break;
        case '\r':
          p[1] = 'r';
          break;
        case '\t':
          p[1] = 't';
          break;
        default:
          if (kStyle == QuoteStyle::kConsole) {
            p[1] = 'x';
            p[2] = kHex[c >> 4];
            p[3] = kHex[c & 0xF];
            put = 4;
          } else {
            std::memcpy(p + 1, "u00", 3);
            p[4] = kHex[c >> 4];
            p[5] = kHex[c & 0xF];
            put = 6;
          }
      }
    } else if (std::size_t n = utf8::ValidLength(s, i); n == 0) {
      std::memcpy(p, "\\ufffd", 6);
      put = 6;
    } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      // U+2028 and U+2029 are E2 80 A8 / E2 80 A9.
      std::memcpy(p, "\\u202", 5);
      p[5] = kHex[static_cast<unsigned char>(s[i + 2]) & 0xF];
      taken = 3;
      put = 6;
    } else {
      // A valid sequence goes on unchanged, with the plain bytes after it.
      std::size_t end = SafeRunEnd<kStyle>(s, i + n);
      out.Put(s.substr(i, end - i));
      i = end;
      continue;
    }
    out.Advance(put);
    i += taken;
    std::size_t end = SafeRunEnd<kStyle>(s, i);
    out.Put(s.substr(i, end - i));
    i = end;
  }
  out.Put('"');
  if (after != 0) out.Put(after);
}

template <class J>
kv::Result<void> AppendScalar(Sink& out, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean:
      out.Put(v.template get<bool>() ? std::string_view("true") : std::string_view("false"));
      return {};
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: {
      out.Room(24);
      char* p = out.Cursor();
      auto r = v.is_number_unsigned() ? std::to_chars(p, p + 24, v.template get<std::uint64_t>())
                                      : std::to_chars(p, p + 24, v.template get<std::int64_t>());
      out.Advance(static_cast<std::size_t>(r.ptr - p));
      return {};
    }
    case nlohmann::json::value_t::number_float: {
      double d = v.template get<double>();
      if (!std::isfinite(d)) return kv::Fail("json: unsupported value: " + FormatFloat(d));
      out.Room(kFloatTextMax);
      out.Advance(FloatText(out.Cursor(), d));
      return {};
    }
    case nlohmann::json::value_t::string:
      AppendQuotedAs<QuoteStyle::kJson>(out, v.template get_ref<const std::string&>());
      return {};
    case nlohmann::json::value_t::binary:
      if (auto text = NumberTextOf(v)) {
        out.Put(*text);
        return {};
      }
      if (auto text = JsonTextOf(v)) {
        out.Put(*text);
        return {};
      }
      AppendBase64(out, v.get_binary());
      return {};
    default:
      out.Put("null");
      return {};
  }
}

// An open array or object while writing; the writer keeps its own stack so that nesting depth is
// limited by memory, not by the thread's stack.
template <class J>
struct Open {
  bool is_array;
  bool first = true;
  typename J::array_t::const_iterator ai{}, ae{};
  typename J::object_t::const_iterator oi{}, oe{};
};

template <class J>
kv::Result<void> Append(Sink& out, const J& root) {
  std::vector<Open<J>> stack;
  stack.reserve(16);  // one allocation for the depths messages have
  const J* v = &root;
  while (true) {
    if (v != nullptr) {
      if (v->is_array()) {
        out.Put('[');
        const auto& a = v->template get_ref<const typename J::array_t&>();
        Open<J> o{true};
        o.ai = a.begin();
        o.ae = a.end();
        stack.push_back(o);
      } else if (v->is_object()) {
        out.Put('{');
        const auto& m = v->template get_ref<const typename J::object_t&>();
        Open<J> o{false};
        o.oi = m.begin();
        o.oe = m.end();
        stack.push_back(o);
      } else if (auto r = AppendScalar(out, *v); !r) {
        return r;
      }
      v = nullptr;
    }
    if (stack.empty()) return {};
    Open<J>& top = stack.back();
    if (top.is_array) {
      if (top.ai == top.ae) {
        out.Put(']');
        stack.pop_back();
        continue;
      }
      if (!top.first) out.Put(',');
      top.first = false;
      v = &*top.ai++;
      continue;
    }
    if (top.oi == top.oe) {
      out.Put('}');
      stack.pop_back();
      continue;
    }
    if (!top.first) out.Put(',');
    top.first = false;
    AppendQuotedAs<QuoteStyle::kJson>(out, top.oi->first, ':');
    v = &top.oi->second;
    ++top.oi;
  }
}

// Writes v as a new text, starting with the room the thread's last text took.
template <class J>
kv::Result<std::string> WriteNew(const J& v) {
  std::string out;
  {
    Sink sink(out, std::min(tl_last_size, kMostStartingRoom));
    if (auto r = Append(sink, v); !r) return std::unexpected(r.error());
    tl_last_size = sink.written();
  }
  // A text much shorter than the room it began with (the thread's texts before it were longer) is not
  // handed on holding all that room.
  if (out.capacity() > 2 * out.size() + 256) out.shrink_to_fit();
  return out;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s, QuoteStyle style) {
  Sink sink(out, s.size() + 2);
  if (style == QuoteStyle::kConsole) return AppendQuotedAs<QuoteStyle::kConsole>(sink, s);
  AppendQuotedAs<QuoteStyle::kJson>(sink, s);
}

std::string Quote(std::string_view s, QuoteStyle style) {
  std::string out;
  AppendQuoted(out, s, style);
  return out;
}

kv::Result<void> WriteTo(std::string& out, const nlohmann::json& v) {
  Sink sink(out, 0);
  return Append(sink, v);
}

kv::Result<std::string> Write(const nlohmann::json& v) { return WriteNew(v); }

kv::Result<std::string> WriteOrdered(const nlohmann::ordered_json& v) { return WriteNew(v); }

}  // namespace kv::json

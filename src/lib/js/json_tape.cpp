// The strict JSON reader behind JsonTape: one pass, recursive descent, numbers converted as it goes.
#include "lib/js/json_tape.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace kv::lib::js {
namespace {

constexpr int kMaxTapeDepth = 500;
constexpr int kMaxExactDigits = 15;
constexpr double kTwoTo53 = 9007199254740992.0;

using Kind = JsonTape::Kind;

class Reader {
 public:
  Reader(std::string_view text, std::vector<JsonTape::Token>& out)
      : p_(text.data()), begin_(text.data()), end_(text.data() + text.size()), out_(out) {}

  bool Document() {
    if (!Value(0)) return false;
    SkipSpace();
    return p_ == end_;
  }

 private:
  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool Literal(std::string_view word, Kind kind) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    out_.push_back({kind});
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
        return Text();
      case 't':
        return Literal("true", Kind::kTrue);
      case 'f':
        return Literal("false", Kind::kFalse);
      case 'n':
        return Literal("null", Kind::kNull);
      default:
        return Number();
    }
  }

  bool Object(int depth) {
    if (depth > kMaxTapeDepth) return false;
    ++p_;
    std::size_t open = out_.size();
    out_.push_back({Kind::kObject});
    SkipSpace();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      out_.push_back({Kind::kEnd});
      return true;
    }
    std::uint32_t members = 0;
    for (;;) {
      SkipSpace();
      if (p_ == end_ || *p_ != '"' || !Text()) return false;
      SkipSpace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      if (!Value(depth)) return false;
      ++members;
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == '}') break;
      if (*p_ != ',') return false;
      ++p_;
    }
    ++p_;
    out_[open].size = members;
    out_.push_back({Kind::kEnd});
    return true;
  }

  bool Array(int depth) {
    if (depth > kMaxTapeDepth) return false;
    ++p_;
    std::size_t open = out_.size();
    out_.push_back({Kind::kArray});
    SkipSpace();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      out_.push_back({Kind::kEnd});
      return true;
    }
    std::uint32_t elements = 0;
    for (;;) {
      if (!Value(depth)) return false;
      ++elements;
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == ']') break;
      if (*p_ != ',') return false;
      ++p_;
    }
    ++p_;
    out_[open].size = elements;
    out_.push_back({Kind::kEnd});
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

  // Past the plain ASCII characters at p_ (not a quote, a backslash or a control character), 16 at a time.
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
  }

  bool Text() {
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
    out_.push_back({escaped ? Kind::kEscapedText : Kind::kText, static_cast<std::uint32_t>(start - begin_),
                    static_cast<std::uint32_t>(p_ - start)});
    ++p_;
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
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      exponent = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digit()) return false;
      while (digit()) ++p_;
    }
    // With at most 15 digits below 2^53 no value lies half-way between two doubles, so every correct
    // conversion agrees; the rest keep their text.
    // At most 15 significant digits and 22 places: the integer and the power of ten are both exact
    // doubles, so their quotient is the correctly rounded value, as any correct conversion gives.
    constexpr double kTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (!exponent && digits <= kMaxExactDigits && places <= 22) {
      double d = static_cast<double>(whole) / kTen[places];
      JsonTape::Token t{Kind::kNumber};
      t.number = *start == '-' ? -d : d;
      out_.push_back(t);
      return true;
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(start, p_, d);
    if (digits <= kMaxExactDigits && ec == std::errc() && ptr == p_ && std::fabs(d) < kTwoTo53) {
      JsonTape::Token t{Kind::kNumber};
      t.number = d;
      out_.push_back(t);
      return true;
    }
    out_.push_back({Kind::kNumberText, static_cast<std::uint32_t>(start - begin_),
                    static_cast<std::uint32_t>(p_ - start)});
    return true;
  }

  const char* p_;
  const char* begin_;
  const char* end_;
  std::vector<JsonTape::Token>& out_;
};

}  // namespace

bool JsonTape::Read(std::string_view text) {
  tokens_.clear();
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
  if (Reader(text, tokens_).Document()) return true;
  tokens_.clear();
  return false;
}

}  // namespace kv::lib::js

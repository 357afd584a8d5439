// JSON encoding and first-value decoding of HTTP bodies.
#include "lib/http/body.h"

#include <sstream>

#include "json/writer.h"

namespace kv::lib::http {

// The accessors return null unless the body holds that kind of value, so an empty body and a
// stream both reach the failure. A caller that permits an empty body tests empty() first, as
// HttpClient::Do does.
Result<std::string> EncodeJson(const Body& body) {
  if (const auto* j = body.json()) return kv::json::Write(*j);
  if (const auto* o = body.ordered()) return kv::json::WriteOrdered(*o);
  return Fail("body is not JSON");
}

Result<nlohmann::json> ReadFirstJsonValue(std::string_view text) {
  // Blank text is caught before parsing because the parser reports it with the same "unexpected
  // end of input" as a truncated value, and callers are promised "EOF" for one and "unexpected
  // EOF" for the other.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Fail("EOF");
  std::istringstream in{std::string(text)};
  nlohmann::json value;
  try {
    in >> value;  // reads one value, leaving what follows
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    // This depends on the wording of nlohmann's message. Other parse errors go out with the
    // library's own text.
    if (what.find("unexpected end of input") != std::string::npos) return Fail("unexpected EOF");
    return Fail(what);
  }
  return value;
}

}  // namespace kv::lib::http

namespace kv::lib::http {
namespace {

// JSON allows just these four; isspace would also accept \v and \f.
bool JsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// A byte as Go's scanner quotes it in its errors: the byte read as a code point, in single quotes.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string in;
  switch (c) {
    case '\a':
      in = "\\a";
      break;
    case '\b':
      in = "\\b";
      break;
    case '\f':
      in = "\\f";
      break;
    case '\n':
      in = "\\n";
      break;
    case '\r':
      in = "\\r";
      break;
    case '\t':
      in = "\\t";
      break;
    case '\v':
      in = "\\v";
      break;
    case '\\':
      in = "\\\\";
      break;
    default:
      if (c < 0x20 || c == 0x7f) {
        in = std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
      } else if (c < 0x80) {
        in = std::string(1, static_cast<char>(c));
      } else if (c < 0xa1 || c == 0xad) {
        in = std::string("\\u00") + kHex[c >> 4] + kHex[c & 15];
      } else {
        in = {static_cast<char>(0xc0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3f))};
      }
  }
  return "'" + in + "'";
}

// Length of the valid UTF-8 sequence at s[i] (a byte >= 0x80), 0 when it is not one.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // 0xc0 and 0xc1 could only start overlong forms, and bytes above 0xf4 would pass U+10FFFF, so
  // they get length 0.
  std::size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
  // The length test comes before the reads below and keeps them inside s.
  if (!len || i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k)
    if ((b(i + k) & 0xc0) != 0x80) return 0;
  unsigned char d = b(i + 1);
  // Some lead bytes narrow the range of the second byte: this refuses overlong forms, surrogates
  // and values above U+10FFFF. For example, ed a0 80 would be U+D800 and yields 0.
  if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d > 0x9f) || (c == 0xf0 && d < 0x90) ||
      (c == 0xf4 && d > 0x8f))
    return 0;
  return len;
}

// Checks and copies in one pass: i_ is the read position, out_ the text so far and stack_ the
// nesting. Nesting uses no recursion, so depth costs heap and not call stack. Bad() quotes the
// byte at i_, so each method must leave i_ on the offending byte before calling it. The text is
// only viewed and must outlive the object.
class Compactor {
 public:
  explicit Compactor(std::string_view s) : s_(s) { out_.reserve(s.size()); }

  Result<std::string> Run() {
    // What the grammar allows next. For {"a":[1]} the steps run kValue, kKey, kValue, kValue,
    // kAfter, kAfter, kAfter while stack_ grows to "}]" and shrinks again.
    enum class Step { kValue, kKey, kAfter };
    Step step = Step::kValue;
    for (;;) {
      Space();
      switch (step) {
        case Step::kValue: {
          if (AtEnd()) return Eof();
          char c = s_[i_];
          if (c == '{' || c == '[') {
            out_ += c;
            ++i_;
            Space();
            char close = c == '{' ? '}' : ']';
            // An empty container is completed here and is not pushed. A closing bracket is
            // accepted in place of a first element only at this point, so "[1,]" fails in kValue.
            if (!AtEnd() && s_[i_] == close) {
              out_ += close;
              ++i_;
              step = Step::kAfter;
              break;
            }
            stack_.push_back(close);
            step = c == '{' ? Step::kKey : Step::kValue;
            break;
          }
          Result<void> r;
          if (c == '"') {
            r = String();
          } else if (c == '-' || Digit(c)) {
            r = Number();
          } else if (c == 't' || c == 'f' || c == 'n') {
            r = Literal(c == 't' ? "true" : c == 'f' ? "false" : "null");
          } else {
            return Bad("looking for beginning of value");
          }
          if (!r) return std::unexpected(r.error());
          step = Step::kAfter;
          break;
        }
        case Step::kKey: {
          if (AtEnd()) return Eof();
          if (s_[i_] != '"') return Bad("looking for beginning of object key string");
          if (auto r = String(); !r) return std::unexpected(r.error());
          Space();
          if (AtEnd()) return Eof();
          if (s_[i_] != ':') return Bad("after object key");
          out_ += ':';
          ++i_;
          step = Step::kValue;
          break;
        }
        case Step::kAfter: {
          // With nothing open the value is complete. "01" ends up here too: Number() stops after
          // the 0 and the 1 is reported as following the top-level value.
          if (stack_.empty()) {
            if (!AtEnd()) return Bad("after top-level value");
            // Moving out_ away leaves the object spent, so Run() is called once per object.
            return std::move(out_);
          }
          if (AtEnd()) return Eof();
          char c = s_[i_];
          bool object = stack_.back() == '}';
          if (c == ',') {
            out_ += ',';
            ++i_;
            step = object ? Step::kKey : Step::kValue;
          } else if (c == stack_.back()) {
            out_ += c;
            ++i_;
            stack_.pop_back();
          } else {
            return Bad(object ? "after object key:value pair" : "after array element");
          }
          break;
        }
      }
    }
  }

 private:
  bool AtEnd() const { return i_ >= s_.size(); }
  void Space() {
    while (!AtEnd() && JsonSpace(s_[i_])) ++i_;
  }
  static Failure EofFailure() { return Failure{"unexpected end of JSON input"}; }
  std::unexpected<Failure> Eof() const { return std::unexpected(EofFailure()); }
  std::unexpected<Failure> Bad(std::string_view context) const {
    // At the end of the text there is no byte to quote, so the end is reported instead.
    if (AtEnd()) return Eof();
    return std::unexpected(Failure{"invalid character " + QuoteChar(static_cast<unsigned char>(s_[i_])) +
                                   " " + std::string(context)});
  }

  Result<void> Literal(std::string_view word) {
    // i_ advances with k, so a mismatch leaves it on the wrong byte: "trUe" stops at k = 2 and
    // names 'U'.
    for (std::size_t k = 0; k < word.size(); ++k, ++i_) {
      if (AtEnd()) return Eof();
      if (s_[i_] != word[k])
        return Bad("in literal " + std::string(word) + " (expecting " + QuoteChar(word[k]) + ")");
    }
    out_ += word;
    return {};
  }

  // Called with i_ on '-' or a digit.
  Result<void> Number() {
    std::size_t start = i_;
    if (s_[i_] == '-') {
      ++i_;
      if (AtEnd()) return Eof();
      if (!Digit(s_[i_])) return Bad("in numeric literal");
    }
    // A leading zero stands alone; digits after it are left for the caller to refuse.
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (!AtEnd() && Digit(s_[i_])) ++i_;
    }
    if (!AtEnd() && s_[i_] == '.') {
      ++i_;
      if (AtEnd()) return Eof();
      if (!Digit(s_[i_])) return Bad("after decimal point in numeric literal");
      while (!AtEnd() && Digit(s_[i_])) ++i_;
    }
    if (!AtEnd() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!AtEnd() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (AtEnd()) return Eof();
      if (!Digit(s_[i_])) return Bad("in exponent of numeric literal");
      while (!AtEnd() && Digit(s_[i_])) ++i_;
    }
    // The digits are copied and not converted, which is why 1e400 passes unchanged.
    out_.append(s_.substr(start, i_ - start));
    return {};
  }

  // Called with i_ on the opening quote; on success i_ is just past the closing one.
  Result<void> String() {
    out_ += '"';
    ++i_;
    static constexpr char kHexDigits[] = "0123456789abcdefABCDEF";
    for (;;) {
      if (AtEnd()) return Eof();
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out_ += '"';
        ++i_;
        return {};
      }
      if (c < 0x20) return Bad("in string literal");
      if (c == '\\') {
        ++i_;
        if (AtEnd()) return Eof();
        char e = s_[i_];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k) {
            if (i_ + k >= s_.size()) {
              i_ = s_.size();
              return Eof();
            }
            if (!std::string_view(kHexDigits).contains(s_[i_ + k])) {
              i_ += k;
              return Bad("in \\u hexadecimal character escape");
            }
          }
          // Copies all six bytes starting at the backslash. Surrogate escapes are not checked for
          // pairing.
          out_.append(s_.substr(i_ - 1, 6));
          i_ += 5;
          continue;
        }
        if (!std::string_view("\"\\/bfnrt").contains(e)) return Bad("in string escape code");
        out_ += '\\';
        out_ += e;
        ++i_;
        continue;
      }
      if (c == '<' || c == '>' || c == '&') {
        out_ += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026";
        ++i_;
        continue;
      }
      if (c < 0x80) {
        out_ += static_cast<char>(c);
        ++i_;
        continue;
      }
      std::size_t len = Utf8Length(s_, i_);
      if (!len) {
        // One U+FFFD stands for one bad byte, and scanning resumes at the next: e2 80 before the
        // closing quote gives two.
        out_ += "\xef\xbf\xbd";
        ++i_;
        continue;
      }
      auto seq = s_.substr(i_, len);
      if (seq == "\xe2\x80\xa8" || seq == "\xe2\x80\xa9") {
        out_ += seq == "\xe2\x80\xa8" ? "\\u2028" : "\\u2029";
      } else {
        out_.append(seq);
      }
      i_ += len;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string out_;
  std::string stack_;  // the closing bracket of each open array or object
};

}  // namespace

Result<std::string> CompactJson(std::string_view text) { return Compactor(text).Run(); }

}  // namespace kv::lib::http

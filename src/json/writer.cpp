// Go-compatible JSON text from nlohmann values: one pass appending into one string.
#include "json/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "json/number.h"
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

void AppendBase64(std::string& out, const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out += '"';
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    unsigned v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  out += '"';
}

template <class J>
kv::Result<void> AppendScalar(std::string& out, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return {};
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: {
      char buf[24];
      auto r = v.is_number_unsigned() ? std::to_chars(buf, buf + sizeof buf, v.template get<std::uint64_t>())
                                      : std::to_chars(buf, buf + sizeof buf, v.template get<std::int64_t>());
      out.append(buf, r.ptr);
      return {};
    }
    case nlohmann::json::value_t::number_float: {
      double d = v.template get<double>();
      if (!std::isfinite(d)) return kv::Fail("json: unsupported value: " + FormatFloat(d));
      AppendFloat(out, d);
      return {};
    }
    case nlohmann::json::value_t::string:
      AppendQuoted(out, v.template get_ref<const std::string&>());
      return {};
    case nlohmann::json::value_t::binary:
      if (auto text = NumberTextOf(v)) {
        out += *text;
        return {};
      }
      AppendBase64(out, v.get_binary());
      return {};
    default:
      out += "null";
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
kv::Result<void> Append(std::string& out, const J& root) {
  std::vector<Open<J>> stack;
  const J* v = &root;
  while (true) {
    if (v != nullptr) {
      if (v->is_array()) {
        out += '[';
        const auto& a = v->template get_ref<const typename J::array_t&>();
        Open<J> o{true};
        o.ai = a.begin();
        o.ae = a.end();
        stack.push_back(o);
      } else if (v->is_object()) {
        out += '{';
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
        out += ']';
        stack.pop_back();
        continue;
      }
      if (!top.first) out += ',';
      top.first = false;
      v = &*top.ai++;
      continue;
    }
    if (top.oi == top.oe) {
      out += '}';
      stack.pop_back();
      continue;
    }
    if (!top.first) out += ',';
    top.first = false;
    AppendQuoted(out, top.oi->first);
    out += ':';
    v = &top.oi->second;
    ++top.oi;
  }
}

template <QuoteStyle kStyle>
void AppendQuotedAs(std::string& out, std::string_view s) {
  const auto& safe = kSafe[static_cast<int>(kStyle)];
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (safe[c]) {
      ++i;
      continue;
    }
    if (kStyle == QuoteStyle::kConsole || c < 0x80) {
      out.append(s.data() + start, i - start);
      switch (c) {
        case '"':
        case '\\':
          out += '\\';
          out += static_cast<char>(c);
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += kStyle == QuoteStyle::kConsole ? "\\x" : "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    size_t n = utf8::ValidLength(s, i);
    if (n == 0) {
      out.append(s.data() + start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 / E2 80 A9.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out.append(s.data() + start, i - start);
      out += "\\u202";
      out += kHex[static_cast<unsigned char>(s[i + 2]) & 0xF];
      i += 3;
      start = i;
      continue;
    }
    i += n;
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s, QuoteStyle style) {
  if (style == QuoteStyle::kConsole) return AppendQuotedAs<QuoteStyle::kConsole>(out, s);
  AppendQuotedAs<QuoteStyle::kJson>(out, s);
}

std::string Quote(std::string_view s, QuoteStyle style) {
  std::string out;
  AppendQuoted(out, s, style);
  return out;
}

kv::Result<void> WriteTo(std::string& out, const nlohmann::json& v) { return Append(out, v); }

kv::Result<std::string> Write(const nlohmann::json& v) {
  std::string out;
  if (auto r = Append(out, v); !r) return std::unexpected(r.error());
  return out;
}

kv::Result<std::string> WriteOrdered(const nlohmann::ordered_json& v) {
  std::string out;
  if (auto r = Append(out, v); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace kv::json

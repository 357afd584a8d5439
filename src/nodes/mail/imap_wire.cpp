// Framing, value parsing and argument encoding of the IMAP client.
#include "nodes/mail/imap_wire.h"

#include <fmt/format.h>

#include <charconv>

namespace kv::nodes::mail::imap {
namespace {

// Translates between IMAP's byte stream and structured values, in both directions. Incoming bytes
// pass through ResponseReader, which cuts them into responses of lines and literals, and
// ParseValues then reads one response into atoms, strings and lists. In a complete response
// literal k follows line k, so there is one more line than literals, and the parser relies on this
// pairing. Outgoing commands are split at each literal, where the sender must wait for the server.
// Letter case is folded for ASCII only, independent of the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The second word of a first line ("* OK ...", "a1 NO ...") is a status, or the line is a continuation.
bool IsStatusLine(std::string_view line) {
  if (line.starts_with("+")) return true;
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return false;
  auto rest = line.substr(sp + 1);
  auto word = rest.substr(0, rest.find(' '));
  for (std::string_view s : {"OK", "NO", "BAD", "BYE", "PREAUTH"})
    if (EqualFold(word, s)) return true;
  return false;
}

// n of a trailing "{n}" or "{n+}"; -1 when the line does not end with one.
std::int64_t LiteralMarker(std::string_view line) {
  if (!line.ends_with('}')) return -1;
  auto open = line.rfind('{');
  if (open == std::string_view::npos) return -1;
  auto digits = line.substr(open + 1, line.size() - open - 2);
  // The "{n+}" form is the literal that needs no go-ahead; its size is read the same way.
  if (digits.ends_with('+')) digits.remove_suffix(1);
  // Twelve digits stay below 10^12, so the value cannot overflow 64 bits.
  if (digits.empty() || digits.size() > 12) return -1;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return -1;
  return n;
}

}  // namespace

bool Value::IsAtom(std::string_view s) const { return kind == Kind::kAtom && EqualFold(text, s); }

Result<void> ResponseReader::Failure(std::string what) {
  // Indexed by state_, so the order must match the values of State; the name is taken before the
  // state changes to kFailed.
  static constexpr const char* kNames[] = {"line", "line end", "literal", "failed"};
  auto in = kNames[static_cast<int>(state_)];
  state_ = State::kFailed;
  return Fail(fmt::format("imap: {} (reading a {}, at offset {})", what, in, offset_));
}

Result<void> ResponseReader::EndLine(std::vector<Response>& out) {
  std::int64_t n = -1;
  // The first line of a status response ends in free text, so "* OK ready {5}" must not make the
  // reader swallow the next 5 bytes as a literal.
  if (!(cur_.lines.empty() && IsStatusLine(line_))) n = LiteralMarker(line_);
  cur_.lines.push_back(std::move(line_));
  line_.clear();
  if (n < 0) {
    out.push_back(std::move(cur_));
    cur_ = {};
    state_ = State::kLine;
    return {};
  }
  // Checked before anything is stored, so an oversized announcement fails at once.
  if (static_cast<std::uint64_t>(n) > max_literal_)
    return Failure(fmt::format("literal of {} bytes too large", n));
  cur_.literals.emplace_back();
  literal_left_ = static_cast<std::uint64_t>(n);
  // An empty literal has no bytes to wait for, but its entry is still added to keep literals in
  // step with lines.
  state_ = n == 0 ? State::kLine : State::kLiteral;
  // The reservation stops at 64 MiB, so a large announced size does not claim its memory before
  // the bytes arrive; the string grows beyond that as needed.
  if (n > 0) cur_.literals.back().reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 64u << 20)));
  return {};
}

// Chunks may be cut anywhere, even between CR and LF, because all progress lives in the members.
// "* 1 FETCH (BODY[] {5}\r\nhello)\r\n" gives the lines "* 1 FETCH (BODY[] {5}" and ")" with the
// literal "hello". A failure is final, and responses completed before it are already in out.
Result<void> ResponseReader::Feed(std::string_view data, std::vector<Response>& out) {
  std::size_t i = 0;
  while (i < data.size()) {
    switch (state_) {
      case State::kFailed:
        return Fail("imap: reader failed before");
      case State::kLiteral: {
        auto take = static_cast<std::size_t>(std::min<std::uint64_t>(literal_left_, data.size() - i));
        cur_.literals.back().append(data.substr(i, take));
        i += take;
        offset_ += take;
        literal_left_ -= take;
        if (literal_left_ == 0) state_ = State::kLine;
        break;
      }
      case State::kLine: {
        char c = data[i];
        if (c == '\r') {
          state_ = State::kCr;
        } else if (c == '\n') {
          // A lone LF also ends a line, whereas a CR must be followed by LF.
          if (auto r = EndLine(out); !r) return r;
        } else {
          if (line_.size() >= max_line_)
            return Failure("line longer than " + std::to_string(max_line_) + " bytes");
          line_.push_back(c);
        }
        ++i;
        ++offset_;
        break;
      }
      case State::kCr: {
        if (data[i] != '\n') return Failure("CR without LF in line");
        ++i;
        ++offset_;
        if (auto r = EndLine(out); !r) return r;
        break;
      }
    }
  }
  return {};
}

namespace {

// Recursive descent over one response. The position is a line and a byte in it, and only a literal
// moves it to the next line, so a list may span lines only where a literal joins them.
class Parser {
 public:
  Parser(const Response& r, std::size_t pos) : r_(r), pos_(pos) {}

  Result<std::vector<Value>> All() {
    std::vector<Value> out;
    for (;;) {
      SkipBlanks();
      if (AtEnd()) return out;
      if (Peek() == ')') return Fail(Where("unexpected ')'"));
      auto v = One(0);
      if (!v) return std::unexpected(v.error());
      out.push_back(std::move(*v));
    }
  }

 private:
  const std::string& Line() const { return r_.lines[line_]; }
  bool AtLineEnd() const { return pos_ >= Line().size(); }
  bool AtEnd() const { return AtLineEnd() && line_ + 1 >= r_.lines.size(); }
  char Peek() const { return Line()[pos_]; }
  std::string Where(std::string_view what) const {
    return fmt::format("imap: {} in response line {} at byte {}", what, line_ + 1, pos_);
  }
  void SkipBlanks() {
    while (!AtLineEnd() && Peek() == ' ') ++pos_;
  }

  Result<Value> One(int depth) {
    // Bounds the recursion, whose depth is set by the server's data.
    if (depth > 32) return Fail(Where("lists nested too deeply"));
    char c = Peek();
    Value v;
    if (c == '(') {
      ++pos_;
      v.kind = Value::Kind::kList;
      for (;;) {
        SkipBlanks();
        if (AtLineEnd()) return Fail(Where("unclosed list"));
        if (Peek() == ')') {
          ++pos_;
          return v;
        }
        auto item = One(depth + 1);
        if (!item) return item;
        v.items.push_back(std::move(*item));
      }
    }
    if (c == '"') {
      ++pos_;
      v.kind = Value::Kind::kString;
      for (;;) {
        if (AtLineEnd()) return Fail(Where("unclosed quoted string"));
        char d = Line()[pos_++];
        if (d == '"') return v;
        if (d == '\\') {
          if (AtLineEnd()) return Fail(Where("unclosed quoted string"));
          // The byte after a backslash is taken as it is, so an escaped quote does not end the
          // string.
          d = Line()[pos_++];
        }
        v.text.push_back(d);
      }
    }
    if (c == '{') {
      // A literal marker must end its line; the literal's bytes are the string.
      auto close = Line().find('}', pos_);
      // The last test catches a marker that the reader left as plain text, for which no literal
      // exists.
      if (close == std::string::npos || close + 1 != Line().size() || line_ >= r_.literals.size())
        return Fail(Where("literal marker not at the end of a line"));
      v.kind = Value::Kind::kString;
      v.text = r_.literals[line_];
      ++line_;
      pos_ = 0;
      return v;
    }
    v.kind = Value::Kind::kAtom;
    // Inside brackets, blanks and parentheses belong to the atom, so "BODY[HEADER.FIELDS (FROM)]"
    // stays one name instead of breaking the name and value pairs.
    int bracket = 0;
    while (!AtLineEnd()) {
      char d = Peek();
      if (bracket == 0 && (d == ' ' || d == '(' || d == ')' || d == '"')) break;
      if (d == '[') ++bracket;
      if (d == ']' && bracket > 0) --bracket;
      v.text.push_back(d);
      ++pos_;
    }
    if (v.text.empty()) return Fail(Where("unexpected character"));
    // Only the bare atom means NIL; a quoted "NIL" has returned above as a string.
    if (EqualFold(v.text, "NIL")) {
      v.kind = Value::Kind::kNil;
      v.text.clear();
    }
    return v;
  }

  const Response& r_;
  std::size_t line_ = 0;
  std::size_t pos_;
};

// Bytes are compared unsigned so that those from 0x80 up fail the upper bound. An empty string
// passes and is sent as "".
bool Printable(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

}  // namespace

Result<std::vector<Value>> ParseValues(const Response& r, std::size_t pos) {
  if (r.lines.empty()) return std::vector<Value>{};
  return Parser(r, pos).All();
}

// Printable strings are quoted, others become literals: "é" in UTF-8 is sent as {2}, a line end
// and its 2 bytes. Each literal closes the current text and opens a new one, so texts has one more
// entry than literals.
Result<Wire> EncodeCommand(std::string_view tag, std::string_view name, const std::vector<Arg>& args) {
  Wire w;
  w.texts.emplace_back(std::string(tag) + " " + std::string(name));
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    // Neither a quoted string nor a plain literal may carry NUL.
    if (a.text.find('\0') != std::string::npos)
      return Fail(fmt::format("imap: argument {} of {} holds a NUL byte", i + 1, name));
    // Taken anew for each argument, since adding a text may move the earlier ones in memory.
    std::string& t = w.texts.back();
    t += ' ';
    if (a.kind == Arg::Kind::kAtom) {
      if (a.text.empty() || !Printable(a.text) || a.text.find_first_of(" \"(){") != std::string::npos)
        return Fail(fmt::format("imap: argument {} of {} is not an atom", i + 1, name));
      t += a.text;
      continue;
    }
    if (Printable(a.text)) {
      t += '"';
      for (char c : a.text) {
        if (c == '"' || c == '\\') t += '\\';
        t += c;
      }
      t += '"';
      continue;
    }
    t += "{" + std::to_string(a.text.size()) + "}\r\n";
    w.literals.push_back(a.text);
    w.texts.emplace_back();
  }
  w.texts.back() += "\r\n";
  return w;
}

// Writes modified UTF-7, the mailbox name form of IMAP4rev1: printable ASCII stays, "&" becomes
// "&-", and other runs become base64 of UTF-16 between "&" and "-". "Entwürfe" becomes
// "Entw&APw-rfe".
std::string EncodeMailboxName(std::string_view utf8) {
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
  std::string out;
  std::u16string pending;
  auto flush = [&] {
    if (pending.empty()) return;
    out += '&';
    // Only the low n bits still count; older ones are shifted out harmlessly.
    std::uint32_t bits = 0;
    int n = 0;
    for (char16_t u : pending) {
      for (int shift : {8, 0}) {
        bits = (bits << 8) | ((u >> shift) & 0xff);
        n += 8;
        while (n >= 6) {
          out += kB64[(bits >> (n - 6)) & 0x3f];
          n -= 6;
        }
      }
    }
    // Pads the last group with zero bits: U+00FC is 000000 001111 1100, and the final 1100 becomes
    // 110000, "w".
    if (n > 0) out += kB64[(bits << (6 - n)) & 0x3f];
    out += '-';
    pending.clear();
  };
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c <= 0x7e) {
      flush();
      out += c == '&' ? std::string("&-") : std::string(1, static_cast<char>(c));
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence; a broken one counts as U+FFFD.
    std::uint32_t cp = 0xfffd;
    // The lead byte gives the length; 0 marks a byte that cannot start a sequence.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 1) {
      cp = c;
    } else if (len > 1 && i + len <= utf8.size()) {
      // The mask keeps the payload bits: for length 2 it is 0x1f, so C3 BC gives 3, then 3 * 64 +
      // 0x3c = 0xfc.
      cp = c & (0x7f >> len);
      bool ok = true;
      for (int k = 1; k < len; ++k) {
        auto d = static_cast<unsigned char>(utf8[i + k]);
        if ((d >> 6) != 2) ok = false;
        cp = (cp << 6) | (d & 0x3f);
      }
      // Advances a single byte, so that a character right after the broken start is still read.
      if (!ok) cp = 0xfffd, len = 1;
    } else {
      len = 1;
    }
    i += static_cast<std::size_t>(len);
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 leaves 0xf600, which gives d83d and de00.
      cp -= 0x10000;
      pending.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
      pending.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      pending.push_back(static_cast<char16_t>(cp));
    }
  }
  flush();
  return out;
}

}  // namespace kv::nodes::mail::imap

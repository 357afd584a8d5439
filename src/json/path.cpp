// Path reads over raw JSON text: the scanner skips values it does not need without building them, so a
// lookup costs one pass over the members before the match and one copy of the matched text.
#include "json/path.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "json/number.h"
#include "json/utf8.h"
#include "json/writer.h"

namespace kv::json {
namespace {

constexpr size_t npos = std::string_view::npos;

bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// May return s.size(), so callers test the index before they read s[i].
size_t SkipWs(std::string_view s, size_t i) {
  while (i < s.size() && IsWs(s[i])) ++i;
  return i;
}

// s[i] is '"'. Returns the index just past the closing quote, or npos when the string does not end.
size_t StringEnd(std::string_view s, size_t i, bool* escaped) {
  // The flag is set here but not cleared, so the caller must start it at false. It tells the
  // caller whether the content needs Unescape at all.
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      *escaped = true;
      // The character after a backslash is stepped over unseen, so \" does not end the string.
      ++i;
      continue;
    }
    if (c == '"') return i + 1;
  }
  return npos;
}

// The end of the value that starts at s[i] (not white space), or npos when it does not end.
size_t ValueEnd(std::string_view s, size_t i) {
  if (i >= s.size()) return npos;
  char c = s[i];
  bool esc = false;
  if (c == '"') return StringEnd(s, i, &esc);
  // Only the nesting is counted: the kinds of brackets are not matched against each other, and
  // what stands between them is not checked. A loop instead of recursion keeps stack use the same
  // for any depth of text.
  if (c == '{' || c == '[') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      char d = s[i];
      if (d == '"') {
        i = StringEnd(s, i, &esc);
        if (i == npos) return npos;
        // StringEnd returns the index past the quote; stepping back one lets the loop's own
        // increment land there, so a bracket right after a string is not missed.
        --i;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return npos;
  }
  size_t start = i;
  while (i < s.size() && !IsWs(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  // An empty token means the value is absent, as in {"a":,"b":1}. Other tokens are cut at the next
  // delimiter without a check of their spelling.
  return i == start ? npos : i;
}

// Reads exactly four hex digits at s[i]. The result 0 is also a valid code unit, so callers must
// look at *ok.
unsigned Hex4(std::string_view s, size_t i, bool* ok) {
  if (i + 4 > s.size()) {
    *ok = false;
    return 0;
  }
  unsigned v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    char c = s[k];
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      *ok = false;
      return 0;
    }
  }
  *ok = true;
  return v;
}

// A path component without its escapes: a backslash makes the next character literal.
void PathUnescape(std::string_view s, std::string& out) {
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as itself.
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
}

// The text of a JSON string's content (between the quotes). A lone or broken surrogate becomes U+FFFD;
// an unknown escape keeps the escaped character.
void Unescape(std::string_view s, std::string& out) {
  out.reserve(out.size() + s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\' || i + 1 >= s.size()) {
      out += c;
      continue;
    }
    char e = s[++i];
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
      case 'u': {
        bool ok = false;
        unsigned cp = Hex4(s, i + 1, &ok);
        if (!ok) {
          // Without four hex digits only the 'u' is written; the characters after it are then
          // copied as ordinary text.
          out += 'u';
          break;
        }
        // Moves i from the 'u' to the last hex digit, so the loop's increment goes on with the
        // next character.
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00) {
          bool ok2 = false;
          unsigned lo = 0;
          if (i + 2 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u') lo = Hex4(s, i + 3, &ok2);
          if (ok2 && lo >= 0xDC00 && lo < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            i += 6;
          } else {
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          cp = 0xFFFD;
        }
        utf8::Append(out, cp);
        break;
      }
      default:
        out += e;
    }
  }
}

// The first character decides, without a look at the rest. Whatever starts none of the other kinds
// counts as a number.
Kind KindOf(char c) {
  switch (c) {
    case '"':
      return Kind::String;
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case 't':
      return Kind::True;
    case 'f':
      return Kind::False;
    case 'n':
      return Kind::Null;
    default:
      return Kind::Number;
  }
}

// Go's strconv.ParseFloat on decimal text: the whole text must be the number; 0 when it is not one;
// +-Inf when it is too large, +-0 when too small.
double ParseFloat(std::string_view s) {
  if (s.empty()) return 0;
  bool neg = false;
  std::string_view body = s;
  // The sign is taken off by hand because from_chars does not accept a leading '+'. It would
  // accept a '-', so a second sign is refused here; otherwise "+-5" would read as a number.
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
    if (body.empty() || body[0] == '+' || body[0] == '-') return 0;
  }
  double d = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), d);
  // This test comes before the range test: from_chars also moves ptr past the whole number when
  // the value is out of range, so trailing text is refused in both cases.
  if (r.ptr != body.data() + body.size()) return 0;
  if (r.ec == std::errc::result_out_of_range) {
    size_t e = body.find_first_of("eE");
    bool tiny = e != npos && e + 1 < body.size() && body[e + 1] == '-';
    d = tiny ? 0.0 : HUGE_VAL;
  } else if (r.ec != std::errc()) {
    return 0;
  }
  return neg ? -d : d;
}

bool IsWholeNumberText(std::string_view s) {
  size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
  // Refuses the empty text and a lone '-', neither of which has a digit.
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// The length in bytes of the UTF-8 character at s[i], judged by its first byte and cut off at the
// end of s. A stray continuation byte counts as one, so the scan always moves on.
size_t RuneLen(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return i + n <= s.size() ? n : s.size() - i;
}

// '*' any run of characters, '?' one character, '\' makes the next pattern character literal.
bool WildMatch(std::string_view str, std::string_view pat) {
  size_t s = 0, p = 0, star_p = npos, star_s = 0;
  while (s < str.size()) {
    if (p < pat.size()) {
      char pc = pat[p];
      if (pc == '*') {
        star_p = ++p;
        star_s = s;
        continue;
      }
      if (pc == '?') {
        s += RuneLen(str, s);
        ++p;
        continue;
      }
      if (pc == '\\' && p + 1 < pat.size()) {
        if (str[s] == pat[p + 1]) {
          ++s;
          p += 2;
          continue;
        }
      } else if (str[s] == pc) {
        ++s;
        ++p;
        continue;
      }
    }
    if (star_p == npos) return false;
    p = star_p;
    // The star grows by whole characters, so a '?' behind it does not start in the middle of a
    // UTF-8 sequence.
    star_s += RuneLen(str, star_s);
    s = star_s;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

// Strips blanks and control characters at both ends. The casts matter where char is signed: bytes
// of 0x80 and up would be negative there and be stripped as well.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// One step of a path and what follows it.
struct Step {
  enum class Type { Name, Count, Query } type = Type::Name;
  std::string_view raw;  // Name: the component as written, escapes included
  std::string name;      // Name without escapes, when it had any
  bool escaped = false;
  bool wild = false;
  std::string_view qpath;  // Query: left side (a path; empty means the element itself)
  std::string_view op;     // "=", "!=", "<", "<=", ">", ">=", "%", "!%", or empty for presence
  std::string qvalue;      // right side, quotes removed and unescaped
  bool all = false;        // #(...)# takes every match
  char sep = 0;            // '.', '|' or 0 at the end of the path
  std::string_view rest;

  std::string_view Plain() const { return escaped ? std::string_view(name) : raw; }
};

// Parses "#(...)" at the start of `q`; returns the index just past ')' or npos when it is malformed.
size_t ParseQuery(std::string_view q, Step& st) {
  size_t i = 2;
  size_t j = 0;
  int depth = 1;
  bool vesc = false;
  for (; i < q.size(); ++i) {
    char c = q[i];
    // Only the first operator outside inner brackets divides the query, so in "#(a.#(b=1).c=2)"
    // the '=' of the inner query stays part of the left side.
    if (depth == 1 && j == 0 && (c == '!' || c == '=' || c == '<' || c == '>' || c == '%')) {
      j = i;
      continue;
    }
    if (c == '\\') {
      ++i;
    } else if (c == '[' || c == '(') {
      ++depth;
    } else if (c == ']' || c == ')') {
      if (--depth == 0) break;
    } else if (c == '"') {
      // Quoted text is skipped as a whole, so a bracket or operator character inside it has no
      // effect.
      for (++i; i < q.size(); ++i) {
        if (q[i] == '\\') {
          vesc = true;
          ++i;
        } else if (q[i] == '"') {
          break;
        }
      }
    }
  }
  if (depth > 0 || i >= q.size()) return npos;
  if (j == 0) {
    st.qpath = Trim(q.substr(2, i - 2));
    return i + 1;
  }
  st.qpath = Trim(q.substr(2, j - 2));
  std::string_view value = Trim(q.substr(j, i - j));
  size_t opsz = 1;
  if (value.size() >= 2) {
    std::string_view two = value.substr(0, 2);
    if (two == "!=" || two == "!%" || two == "<=" || two == ">=") {
      opsz = 2;
    } else if (two == "==") {
      // "==" is read as "=": the first '=' is dropped and the one-character operator is taken from
      // what is left.
      value.remove_prefix(1);
    }
  }
  st.op = value.substr(0, opsz);
  value = Trim(value.substr(opsz));
  // The quotes go, so #(a="true") and #(a=true) give the same value text; the kind of the element
  // decides later how it is compared.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
    if (vesc) {
      Unescape(value, st.qvalue);
      return i + 1;
    }
  }
  st.qvalue.assign(value);
  return i + 1;
}

bool ParseStep(std::string_view path, Step& st) {
  size_t i = 0;
  // A '#' starts a query only before a bracket, and is a count only when it stands alone. "#abc"
  // falls through to the last branch and is an ordinary name.
  if (path.size() >= 2 && path[0] == '#' && (path[1] == '(' || path[1] == '[')) {
    st.type = Step::Type::Query;
    i = ParseQuery(path, st);
    if (i == npos) return false;
    if (i < path.size() && path[i] == '#') {
      st.all = true;
      ++i;
    }
    if (i < path.size() && path[i] != '.' && path[i] != '|') return false;
  } else if (!path.empty() && path[0] == '#' && (path.size() == 1 || path[1] == '.' || path[1] == '|')) {
    st.type = Step::Type::Count;
    st.raw = path.substr(0, 1);
    i = 1;
  } else {
    for (; i < path.size(); ++i) {
      char c = path[i];
      if (c == '\\') {
        st.escaped = true;
        // Skips the escaped character, so in "a\.b" the dot is part of the name and does not end
        // the step.
        ++i;
        continue;
      }
      if (c == '.' || c == '|') break;
      if (c == '*' || c == '?') st.wild = true;
    }
    // A backslash at the end of the path carries i one past the end, which the substr and the
    // separator test below must not see.
    if (i > path.size()) i = path.size();
    st.raw = path.substr(0, i);
    if (st.escaped) PathUnescape(st.raw, st.name);
  }
  if (i < path.size()) {
    st.sep = path[i];
    st.rest = path.substr(i + 1);
  }
  return true;
}

// A lookup result: a view into the message, or text built here (lengths, collected arrays).
struct Res {
  std::string owned;
  std::string_view view;
  bool built = false;
  std::string_view text() const { return built ? std::string_view(owned) : view; }
};

bool Eval(std::string_view doc, std::string_view path, Res& out);

// Takes `value` as the step's result: the end of the path, or the start of the rest.
bool Continue(std::string_view value, const Step& st, Res& out) {
  if (st.sep == 0) {
    out.view = value;
    out.built = false;
    return true;
  }
  return Eval(value, st.rest, out);
}

// Goes on with text built here instead of a part of the message, so the final result must own its
// bytes. A count such as "3" is neither object nor array, so a further step after it finds
// nothing.
bool ContinueBuilt(std::string built, const Step& st, Res& out) {
  if (st.sep == 0) {
    out.owned = std::move(built);
    out.built = true;
    return true;
  }
  Res inner;
  if (!Eval(built, st.rest, inner)) return false;
  // The result may point into `built`, which ends here.
  out.owned = inner.built ? std::move(inner.owned) : std::string(inner.view);
  out.built = true;
  return true;
}

bool KeyMatches(const Step& st, std::string_view key, bool key_escaped) {
  // Declared outside the branch because key views it until the comparison is done.
  std::string unescaped;
  if (key_escaped) {
    Unescape(key, unescaped);
    key = unescaped;
  }
  // Objects have no count: there "#" asks for a member with that very name.
  if (st.type == Step::Type::Count) return key == "#";
  // The pattern is passed with its escapes, since WildMatch must still tell "\*" from "*".
  if (st.wild) return WildMatch(key, st.raw);
  return key == st.Plain();
}

bool EvalObject(std::string_view s, size_t i, const Step& st, Res& out) {
  // Queries select among array elements, so on an object they find nothing.
  if (st.type == Step::Type::Query) return false;
  ++i;
  while (true) {
    i = SkipWs(s, i);
    if (i >= s.size() || s[i] != '"') return false;
    bool esc = false;
    size_t key_end = StringEnd(s, i, &esc);
    if (key_end == npos) return false;
    // key_end is past the closing quote, so taking off 2 removes both quotes.
    std::string_view key = s.substr(i + 1, key_end - i - 2);
    i = SkipWs(s, key_end);
    if (i >= s.size() || s[i] != ':') return false;
    i = SkipWs(s, i + 1);
    size_t end = ValueEnd(s, i);
    if (end == npos) return false;
    // The first matching member decides, even when the rest of the path then fails in it; a later
    // member with the same name is not tried. Members behind the match are not looked at, so
    // faults there go unnoticed.
    if (KeyMatches(st, key, esc)) return Continue(s.substr(i, end - i), st, out);
    i = SkipWs(s, end);
    // Both the closing brace and malformed text end up here, so the caller sees one result for "no
    // such member" and "broken object".
    if (i >= s.size() || s[i] != ',') return false;
    ++i;
  }
}

// Calls fn(element text) for each element of the array at s[i] until fn returns true; false when the
// array is malformed.
template <class Fn>
bool ForEachElement(std::string_view s, size_t i, Fn&& fn) {
  // The empty array is settled before the loop. Inside it a value must follow each comma, so
  // "[1,]" is malformed once the scan gets that far.
  i = SkipWs(s, i + 1);
  if (i < s.size() && s[i] == ']') return true;
  while (true) {
    i = SkipWs(s, i);
    size_t end = ValueEnd(s, i);
    if (end == npos) return false;
    if (fn(s.substr(i, end - i))) return true;
    i = SkipWs(s, end);
    if (i >= s.size()) return false;
    if (s[i] == ']') return true;
    if (s[i] != ',') return false;
    ++i;
  }
}

bool QueryMatches(std::string_view elem, const Step& st) {
  Res found;
  if (st.qpath.empty()) {
    found.view = elem;
  } else if (!Eval(elem, st.qpath, found)) {
    // A missing left side fails the match for every operator, so #(a!=1) passes over elements
    // without an "a".
    return false;
  }
  // Without an operator it is enough that the path exists, even if its value is null or false.
  if (st.op.empty()) return true;
  std::string_view t = found.text();
  if (t.empty()) return false;
  const std::string& rv = st.qvalue;
  std::string_view op = st.op;
  switch (KindOf(t[0])) {
    case Kind::String: {
      std::string str;
      // Decoded before the comparison, so an escaped and a plain spelling of the same string are
      // equal. The orderings compare bytes.
      Unescape(t.substr(1, t.size() >= 2 ? t.size() - 2 : 0), str);
      if (op == "=") return str == rv;
      if (op == "!=") return str != rv;
      if (op == "<") return str < rv;
      if (op == "<=") return str <= rv;
      if (op == ">") return str > rv;
      if (op == ">=") return str >= rv;
      if (op == "%") return WildMatch(str, rv);
      if (op == "!%") return !WildMatch(str, rv);
      return false;
    }
    case Kind::Number: {
      double n = ParseFloat(t);
      // A right side that is not a number reads as 0, the same as ParseFloat gives elsewhere.
      double r = ParseFloat(rv);
      if (op == "=") return n == r;
      if (op == "!=") return n != r;
      if (op == "<") return n < r;
      if (op == "<=") return n <= r;
      if (op == ">") return n > r;
      if (op == ">=") return n >= r;
      return false;
    }
    // Booleans are compared with the words true and false, and false sorts below true. Other
    // orderings against a right side of a different text do not raise an error.
    case Kind::True:
      if (op == "=") return rv == "true";
      if (op == "!=") return rv != "true";
      if (op == ">") return rv == "false";
      return op == ">=";
    case Kind::False:
      if (op == "=") return rv == "false";
      if (op == "!=") return rv != "false";
      if (op == "<") return rv == "true";
      return op == "<=";
    // Null, objects and arrays satisfy no operator; they pass only the presence test above.
    default:
      return false;
  }
}

void AppendElement(std::string& arr, std::string_view e) {
  // More than the opening '[' means an element is already there and a comma is due.
  if (arr.size() > 1) arr += ',';
  arr.append(e);
}

bool EvalArray(std::string_view s, size_t i, const Step& st, Res& out) {
  switch (st.type) {
    case Step::Type::Name: {
      std::string_view n = st.raw;
      // An array takes a name only as a plain index. An unsigned from_chars that must use up the
      // whole text also refuses "-1", "1x" and wildcards.
      if (n.empty() || st.escaped) return false;
      uint64_t index = 0;
      auto r = std::from_chars(n.data(), n.data() + n.size(), index);
      if (r.ec != std::errc() || r.ptr != n.data() + n.size()) return false;
      uint64_t k = 0;
      std::string_view hit;
      bool found = false;
      bool ok = ForEachElement(s, i, [&](std::string_view e) {
        if (k++ != index) return false;
        hit = e;
        found = true;
        return true;
      });
      // An index past the end leaves the scan successful but found false, so both have to be
      // tested.
      if (!ok || !found) return false;
      return Continue(hit, st, out);
    }
    case Step::Type::Count: {
      // With '.', the rest of the path is applied to each element and the hits are collected;
      // elements without it are left out. For [{"a":1},{},{"a":3}] the path "#.a" gives [1,3],
      // while "#" alone gives 3.
      if (st.sep == '.') {
        std::string arr = "[";
        bool ok = ForEachElement(s, i, [&](std::string_view e) {
          Res r;
          if (Eval(e, st.rest, r)) AppendElement(arr, r.text());
          return false;
        });
        if (!ok) return false;
        arr += ']';
        out.owned = std::move(arr);
        out.built = true;
        return true;
      }
      size_t count = 0;
      if (!ForEachElement(s, i, [&](std::string_view) {
            ++count;
            return false;
          }))
        return false;
      return ContinueBuilt(std::to_string(count), st, out);
    }
    case Step::Type::Query: {
      if (!st.all) {
        std::string_view hit;
        bool found = false;
        bool ok = ForEachElement(s, i, [&](std::string_view e) {
          if (!QueryMatches(e, st)) return false;
          hit = e;
          found = true;
          return true;
        });
        if (!ok || !found) return false;
        return Continue(hit, st, out);
      }
      std::string arr = "[";
      bool ok = ForEachElement(s, i, [&](std::string_view e) {
        if (!QueryMatches(e, st)) return false;
        // The separator decides what the rest applies to. For [{"x":1},{"x":2},{"x":3}] the path
        // "#(x>1)#.x" reads x in each match and gives [2,3], while "#(x>1)#|0" takes element 0 of
        // the collected array and gives {"x":2}.
        if (st.sep != '.') {
          AppendElement(arr, e);
          return false;
        }
        Res r;
        if (Eval(e, st.rest, r)) AppendElement(arr, r.text());
        return false;
      });
      if (!ok) return false;
      arr += ']';
      if (st.sep == '.') {
        out.owned = std::move(arr);
        out.built = true;
        return true;
      }
      return ContinueBuilt(std::move(arr), st, out);
    }
  }
  return false;
}

// Each step calls back here through Continue with the value it found and a shorter path, so
// recursion follows the length of the path and not the nesting of the message. A scalar has no
// members, so any step into it fails.
bool Eval(std::string_view doc, std::string_view path, Res& out) {
  size_t i = SkipWs(doc, 0);
  if (i >= doc.size()) return false;
  char c = doc[i];
  if (c != '{' && c != '[') return false;
  Step st;
  if (!ParseStep(path, st)) return false;
  return c == '{' ? EvalObject(doc, i, st, out) : EvalArray(doc, i, st, out);
}

}  // namespace

std::string Value::Str() const {
  switch (kind) {
    case Kind::Null:
      return "";
    case Kind::True:
      return "true";
    case Kind::False:
      return "false";
    case Kind::String: {
      std::string out;
      if (raw.size() >= 2) Unescape(std::string_view(raw).substr(1, raw.size() - 2), out);
      return out;
    }
    case Kind::Number: {
      // Whole numbers skip the double, which would change the last digits of, say,
      // 9007199254740993. Numbers beyond a double's range keep their text too, rather than turning
      // into an infinity or zero.
      if (IsWholeNumberText(raw) || KeepsText(raw)) return raw;
      std::string out;
      AppendFloatPlain(out, ParseFloat(raw));
      return out;
    }
    case Kind::Object:
    case Kind::Array:
      return raw;
  }
  return raw;
}

double Value::Num() const {
  switch (kind) {
    case Kind::Number:
      return ParseFloat(raw);
    case Kind::String:
      // A string counts by its content, so "12" in quotes gives 12. Going through Str() decodes
      // its escapes first.
      return ParseFloat(Str());
    case Kind::True:
      return 1;
    default:
      return 0;
  }
}

nlohmann::json Value::Parse() const {
  nlohmann::json v = ParseKeepingNumbers(raw, Numbers::kAsRead);
  // The lookup finds only where a value ends, so its text may still fail to parse or nest too
  // deep. The caller then gets null and cannot tell this from a null in the message.
  if (v.is_discarded()) return nullptr;
  return v;
}

std::optional<Value> Get(std::string_view json, std::string_view path) {
  Res r;
  if (!Eval(json, path, r)) return std::nullopt;
  std::string_view t = r.text();
  // KindOf below reads the first character, so there must be one.
  if (t.empty()) return std::nullopt;
  Value v{KindOf(t[0]), {}};
  if (r.built) {
    // Moving empties r.owned, which t may view; the kind has to be taken from t before this.
    v.raw = std::move(r.owned);
  } else {
    v.raw.assign(t);
  }
  return v;
}

// Splices raw_value into the text and leaves the other bytes as they are. Unlike in Get, key is a
// literal name without path syntax. raw_value is only tested for being blank, so the caller must
// pass one JSON value.
kv::Result<std::string> SetTopLevel(std::string_view json, std::string_view key, std::string_view raw_value) {
  if (Trim(raw_value).empty()) return kv::Fail("json: empty value for member " + Quote(key));
  size_t i = SkipWs(json, 0);
  if (i >= json.size() || json[i] != '{')
    return kv::Fail("json: cannot set member " + Quote(key) + ": not an object");
  struct Span {
    size_t begin, end;
  };
  std::vector<Span> hits;
  bool any = false;
  ++i;
  while (true) {
    i = SkipWs(json, i);
    if (i >= json.size()) return kv::Fail("json: malformed object");
    // A closing brace is accepted here only before the first member. After a comma a key has to
    // follow, so {"a":1,} is refused.
    if (json[i] == '}' && !any) break;
    if (json[i] != '"') return kv::Fail("json: malformed object");
    bool esc = false;
    size_t key_end = StringEnd(json, i, &esc);
    if (key_end == npos) return kv::Fail("json: malformed object");
    std::string_view k = json.substr(i + 1, key_end - i - 2);
    std::string unescaped;
    if (esc) {
      Unescape(k, unescaped);
      k = unescaped;
    }
    i = SkipWs(json, key_end);
    if (i >= json.size() || json[i] != ':') return kv::Fail("json: malformed object");
    i = SkipWs(json, i + 1);
    size_t end = ValueEnd(json, i);
    if (end == npos) return kv::Fail("json: malformed object");
    // The scan goes on after a hit, so every member of that name is replaced and a reader sees the
    // new value whichever duplicate it uses.
    if (k == key) hits.push_back({i, end});
    any = true;
    i = SkipWs(json, end);
    if (i >= json.size()) return kv::Fail("json: malformed object");
    if (json[i] == '}') break;
    if (json[i] != ',') return kv::Fail("json: malformed object");
    ++i;
  }
  std::string out;
  if (hits.empty()) {
    // The 4 covers the comma, the colon and the two quotes; a key that needs escapes may still
    // make the string grow.
    out.reserve(json.size() + key.size() + raw_value.size() + 4);
    // i stands on the closing brace, so the member goes in right before it: {"a":1} with b and 2
    // becomes {"a":1,"b":2}. The comma is left out when the object was empty.
    out.append(json.substr(0, i));
    if (any) out += ',';
    AppendQuoted(out, key);
    out += ':';
    out.append(raw_value);
    out.append(json.substr(i));
    return out;
  }
  out.reserve(json.size() + hits.size() * raw_value.size());
  size_t at = 0;
  // The spans were found from left to right and do not overlap, so one pass copies the text
  // between them and puts raw_value in place of each: {"a":1,"a":2} with 9 becomes {"a":9,"a":9}.
  for (const Span& h : hits) {
    out.append(json.substr(at, h.begin - at));
    out.append(raw_value);
    at = h.end;
  }
  out.append(json.substr(at));
  return out;
}

}  // namespace kv::json

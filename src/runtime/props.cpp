// Properties-file reader with ${NAME} expansion.
#include "runtime/props.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "json/utf8.h"
#include "platform/environment.h"

namespace kv::runtime {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// Splits the text into logical lines: continuation lines are joined with their leading blanks removed.
std::vector<std::string> LogicalLines(std::string_view text) {
  // Collects the parts of one logical line in cur until a line without a continuing backslash ends
  // it. The text is cut at "\n", "\r" or "\r\n", and the result holds no empty entries.
  std::vector<std::string> out;
  std::string cur;
  bool continuing = false;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    if (continuing) {
      std::size_t b = 0;
      while (b < line.size() && IsBlank(line[b])) ++b;
      line.remove_prefix(b);
    } else {
      std::size_t b = 0;
      while (b < line.size() && IsBlank(line[b])) ++b;
      // Only the start of a logical line can be a comment; a continuation beginning with '#' is
      // ordinary text. Emptying the line here also drops its trailing backslash, so a comment
      // never swallows the line after it.
      if (b == line.size() || line[b] == '#' || line[b] == '!') {
        line = {};
      }
    }
    std::size_t slashes = 0;
    while (slashes < line.size() && line[line.size() - 1 - slashes] == '\\') ++slashes;
    // Backslashes pair up as escapes, so only an odd count leaves one over to continue the line.
    // With three at the end, the last is cut off and the other two stay for Unescape, which makes
    // them one.
    if (slashes % 2 == 1) {
      cur.append(line.substr(0, line.size() - 1));
      continuing = true;
    } else {
      cur.append(line);
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
      continuing = false;
    }
    if (end >= text.size()) break;
    i = end + 1;
    // "\r\n" must count as one line end: an empty line seen between the two would end a
    // continuation too early.
    if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
  // Reached with text left when the input ends on a continuing backslash: "a=1\" still gives
  // "a=1".
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Resolves backslash escapes in one pass. An unknown escape yields the character itself, which is
// how "\=", "\:" and "\\" work, and a lone backslash at the end stays.
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\' || i + 1 == s.size()) {
      out += c;
      continue;
    }
    char n = s[++i];
    switch (n) {
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        std::uint32_t cp = 0;
        if (i + 4 < s.size()) {
          auto r = std::from_chars(s.data() + i + 1, s.data() + i + 5, cp, 16);
          if (r.ec == std::errc() && r.ptr == s.data() + i + 5) {
            json::utf8::Append(out, cp);
            i += 4;
            break;
          }
        }
        out += 'u';
        break;
      }
      default:
        out += n;
    }
  }
  return out;
}

// Splits a logical line at the first unescaped '=', ':' or blank.
std::pair<std::string, std::string> SplitKeyValue(std::string_view line) {
  std::size_t b = 0;
  while (b < line.size() && IsBlank(line[b])) ++b;
  line.remove_prefix(b);
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '\\') {
      // Skips the escaped character with its backslash, so that "key\=with=v" splits at the second
      // '='. The skip can pass the end of the line, hence the clamp below.
      i += 2;
      continue;
    }
    if (c == '=' || c == ':' || IsBlank(c)) break;
    ++i;
  }
  i = std::min(i, line.size());
  std::string_view key = line.substr(0, i);
  std::string_view rest = line.substr(i);
  std::size_t j = 0;
  while (j < rest.size() && IsBlank(rest[j])) ++j;
  // At most one separator is taken, with the blanks around it: "b : two" gives "two", but "a==b"
  // gives "=b". Trailing blanks belong to the value.
  if (j < rest.size() && (rest[j] == '=' || rest[j] == ':')) ++j;
  while (j < rest.size() && IsBlank(rest[j])) ++j;
  return {Unescape(key), Unescape(rest.substr(j))};
}

// Replaces each "${NAME}" in value, recursing into raw for names defined there. Text from the
// environment is inserted as it is, without further expansion. active holds the names being
// expanded on the current path.
Result<std::string> Expand(const std::map<std::string, std::string, std::less<>>& raw, std::string_view value,
                           std::set<std::string>& active) {
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t open = value.find("${", i);
    if (open == std::string_view::npos) {
      out.append(value.substr(i));
      break;
    }
    std::size_t close = value.find('}', open + 2);
    if (close == std::string_view::npos) {
      // An unclosed "${" is no reference; the rest is copied literally.
      out.append(value.substr(i));
      break;
    }
    out.append(value.substr(i, open - i));
    std::string name(value.substr(open + 2, close - open - 2));
    if (auto it = raw.find(name); it != raw.end()) {
      if (active.count(name)) return Fail("circular reference in property " + name);
      active.insert(name);
      auto sub = Expand(raw, it->second, active);
      // Leaving the path frees the name again, so "${b}${b}" is a repeat and not a cycle.
      active.erase(name);
      if (!sub) return sub;
      out += *sub;
    } else if (auto env = platform::EnvironmentValue(name)) {
      out += *env;
    }
    i = close + 1;
  }
  return out;
}

// Built on first use. Nothing here locks it, so replacing the set must not overlap with readers in
// other threads.
Properties& Global() {
  static Properties p;
  return p;
}

}  // namespace

Result<Properties> Properties::Parse(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // All lines are gathered before any is expanded, so a value may refer to a key defined further
  // down. Of duplicate keys the last one wins.
  std::map<std::string, std::string, std::less<>> raw;
  for (const auto& line : LogicalLines(text)) {
    auto [k, v] = SplitKeyValue(line);
    raw[k] = v;
  }
  Map expanded;
  for (const auto& [k, v] : raw) {
    // The key itself starts as active, so "a=x${a}" fails at its first reference. One failure
    // discards the whole set.
    std::set<std::string> active{k};
    auto e = Expand(raw, v, active);
    if (!e) return std::unexpected(e.error());
    expanded[k] = std::move(*e);
  }
  return Properties(std::move(expanded));
}

Result<Properties> Properties::Load(std::string_view path) {
  std::set<std::string> none;
  // With an empty table, names in the path can come only from the environment.
  auto p = Expand({}, path, none);
  if (!p) return std::unexpected(p.error());
  std::ifstream in(*p, std::ios::binary);
  if (!in) return Fail("cannot read " + *p);
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Fail("cannot read " + *p);
  return Parse(ss.str());
}

std::optional<std::string> Properties::GetString(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::int64_t Properties::GetInt(std::string_view key, std::int64_t def) const {
  auto v = GetString(key);
  if (!v || v->empty()) return def;
  std::int64_t n = 0;
  const char* b = v->data();
  const char* e = b + v->size();
  // from_chars accepts a leading '-' but no '+'.
  if (*b == '+') ++b;
  auto r = std::from_chars(b, e, n, 10);
  // The whole value must be consumed and fit 64 bits: "12x", "12 " and an overflowing number all
  // give def.
  if (r.ec != std::errc() || r.ptr != e) return def;
  return n;
}

bool Properties::GetBool(std::string_view key, bool def) const {
  auto v = GetString(key);
  if (!v) return def;
  std::string s;
  // tolower needs a value in the unsigned char range; a negative char would be undefined
  // behaviour.
  for (char c : *v) s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s == "1" || s == "true" || s == "yes" || s == "on") return true;
  if (s == "0" || s == "false" || s == "no" || s == "off") return false;
  return def;
}

const Properties& GetProps() { return Global(); }

// A failed load leaves the set as it was, which is empty only if nothing was set before.
void LoadProps(std::string_view path) {
  auto p = Properties::Load(path);
  if (p) Global() = std::move(*p);
}

void SetProps(Properties p) { Global() = std::move(p); }

}  // namespace kv::runtime

// The BCP 47 parser: subtags are classified by length and kind, in grammar order.
#include "nodes/cognitive/language_tag.h"

#include <cctype>
#include <vector>

namespace kv::nodes::cognitive {
namespace {

// Splits a tag into subtags, then walks them once with an index that only moves forward. Each
// grammar stage takes the subtags whose length and kind fit and appends them, recased, to the
// output; whatever no stage takes must start a private-use part, or the tag is refused. The
// character helpers cast to unsigned char because the cctype functions are undefined for negative
// values.
bool AllAlpha(std::string_view s) {
  for (char c : s)
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  return true;
}
bool AllDigit(std::string_view s) {
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}
bool AllAlnum(std::string_view s) {
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}
std::string Lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}
std::string Upper(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return o;
}

}  // namespace

Result<std::string> ParseLanguageTag(std::string_view text) {
  auto bad = [] { return Fail("language: tag is not well-formed"); };
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == '-' || c == '_') {
      parts.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  // The last piece is pushed even when empty, so "", "en-" and "en--us" all yield an empty part
  // and fail below. It also means parts is never empty.
  parts.push_back(cur);
  for (const auto& p : parts) {
    if (p.empty() || p.size() > 8 || !AllAlnum(p)) return bad();
  }
  std::vector<std::string> out;
  std::size_t i = 0;
  auto at = [&](std::size_t k) -> std::string_view {
    return k < parts.size() ? std::string_view(parts[k]) : "";
  };
  // language
  std::string_view lang = at(i);
  // Four letters are refused as a language, so "abcd" fails, while five to eight pass.
  if (!AllAlpha(lang) || lang.size() < 2 || lang.size() == 4) {
    if (Lower(lang) == "x") goto privateuse;  // a tag of private use only
    return bad();
  }
  out.push_back(Lower(lang));
  ++i;
  // up to three extended languages after a two- or three-letter language
  if (lang.size() <= 3) {
    for (int n = 0; n < 3 && i < parts.size() && at(i).size() == 3 && AllAlpha(at(i)); ++n, ++i)
      out.push_back(Lower(at(i)));
  }
  // Four letters here can only be a script: "hant" becomes "Hant". A variant of four characters
  // must start with a digit, as in "1901".
  if (i < parts.size() && at(i).size() == 4 && AllAlpha(at(i))) {
    std::string s = Lower(at(i));
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    out.push_back(s);
    ++i;
  }
  if (i < parts.size() &&
      ((at(i).size() == 2 && AllAlpha(at(i))) || (at(i).size() == 3 && AllDigit(at(i))))) {
    out.push_back(Upper(at(i)));
    ++i;
  }
  // variants
  while (i < parts.size() &&
         ((at(i).size() >= 5) || (at(i).size() == 4 && std::isdigit(static_cast<unsigned char>(at(i)[0]))))) {
    out.push_back(Lower(at(i)));
    ++i;
  }
  // extensions: a singleton other than x, then one or more subtags of two to eight characters
  while (i < parts.size() && at(i).size() == 1 && Lower(at(i)) != "x") {
    out.push_back(Lower(at(i)));
    ++i;
    std::size_t start = i;
    while (i < parts.size() && at(i).size() >= 2) out.push_back(Lower(at(i++)));
    // A singleton needs content, so "en-a" fails.
    if (i == start) return bad();
  }
privateuse:
  if (i < parts.size()) {
    // Any leftover subtag lands here too, so one that is out of place fails unless it is "x" with
    // something after it.
    if (Lower(at(i)) != "x" || i + 1 >= parts.size()) return bad();
    out.push_back("x");
    for (++i; i < parts.size(); ++i) out.push_back(Lower(at(i)));
  }
  std::string tag;
  for (const auto& p : out) tag += (tag.empty() ? "" : "-") + p;
  return tag;
}

}  // namespace kv::nodes::cognitive

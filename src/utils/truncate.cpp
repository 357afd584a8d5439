// The event cut: top-level members of a JSON object are found by scanning its text, so members that are
// not cut keep their exact text and place.
#include "utils/truncate.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "json/writer.h"
#include "utils/size.h"

namespace kv::utils {
namespace {

struct Member {
  std::string key;    // decoded name
  std::size_t begin;  // value's first byte in the text
  std::size_t end;    // one past the value's last byte
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t SkipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

// End of the string literal that starts at s[i] == '"' (text already known to be valid JSON).
std::size_t SkipString(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == '"') return i + 1;
  }
  return s.size();
}

// End of the JSON value that starts at s[i] (valid JSON text); nesting is counted, not recursed.
std::size_t SkipValue(std::string_view s, std::size_t i) {
  if (s[i] == '"') return SkipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    std::size_t depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = SkipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return s.size();
  }
  while (i < s.size() && !IsSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

std::string Unquote(std::string_view literal) { return nlohmann::json::parse(literal).get<std::string>(); }

// The top-level members of a JSON object text, in text order; nullopt when the text is not a valid JSON
// object.
std::optional<std::vector<Member>> Members(std::string_view text) {
  if (!nlohmann::json::accept(text)) return std::nullopt;
  std::size_t i = SkipSpace(text, 0);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  std::vector<Member> out;
  i = SkipSpace(text, i + 1);
  while (i < text.size() && text[i] == '"') {
    std::size_t key_end = SkipString(text, i);
    Member m;
    m.key = Unquote(text.substr(i, key_end - i));
    i = SkipSpace(text, key_end) + 1;  // past ':'
    m.begin = SkipSpace(text, i);
    m.end = SkipValue(text, m.begin);
    i = SkipSpace(text, m.end);
    out.push_back(std::move(m));
    if (i < text.size() && text[i] == ',') i = SkipSpace(text, i + 1);
  }
  return out;
}

// Cuts the members of one JSON object text; returns nullopt when nothing was changed.
std::optional<std::string> CutObject(std::string_view text, std::size_t field_limit,
                                     std::size_t packet_limit) {
  auto members = Members(text);
  if (!members || members->empty()) return std::nullopt;
  struct Piece {
    std::string value;
    bool cut = false;
  };
  std::vector<Piece> pieces;
  std::size_t fixed = text.size();  // bytes outside the member values
  for (const Member& m : *members) {
    pieces.push_back({std::string(text.substr(m.begin, m.end - m.begin))});
    fixed -= m.end - m.begin;
  }
  auto total = [&] {
    std::size_t n = fixed;
    for (const Piece& p : pieces) n += p.value.size();
    return n;
  };
  bool changed = false;
  while (total() > packet_limit) {
    std::size_t pick = pieces.size();
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (pieces[k].cut) continue;
      if (pick == pieces.size() || pieces[k].value.size() > pieces[pick].value.size()) pick = k;
    }
    if (pick == pieces.size()) break;
    Piece& p = pieces[pick];
    std::size_t len = p.value.size();
    std::string note = "...+" + SISize(len > field_limit ? len - field_limit : 0) + " more";
    if (len <= field_limit + note.size() + 5) break;
    std::size_t first = p.value[0] == '"' ? 1 : 0;
    std::size_t stop = field_limit;
    // Back off to the start of a UTF-8 sequence rather than split it.
    while (stop > first && (static_cast<unsigned char>(p.value[stop]) & 0xC0) == 0x80) --stop;
    p.value = json::Quote(p.value.substr(first, stop - first) + note);
    p.cut = true;
    changed = true;
  }
  if (!changed) return std::nullopt;
  std::string out;
  out.reserve(total());
  std::size_t at = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    out.append(text.substr(at, (*members)[k].begin - at));
    out.append(pieces[k].value);
    at = (*members)[k].end;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

void Push::Truncate(std::size_t field_limit, std::size_t packet_limit, std::string_view field_name) {
  if (field_name.empty()) {
    if (Message.size() <= packet_limit) return;
    if (auto cut = CutObject(Message, field_limit, packet_limit)) Message = std::move(*cut);
    return;
  }
  auto outer = Members(Message);
  if (!outer) return;
  for (const Member& m : *outer) {
    if (m.key != field_name) continue;
    std::string_view raw = std::string_view(Message).substr(m.begin, m.end - m.begin);
    std::string target = raw[0] == '"' ? Unquote(raw) : std::string(raw);
    if (target.size() <= packet_limit) return;
    auto cut = CutObject(target, field_limit, packet_limit);
    if (!cut) return;
    Message.replace(m.begin, m.end - m.begin, json::Quote(*cut));
    return;
  }
}

}  // namespace kv::utils

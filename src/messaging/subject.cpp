// Node subjects and subject checks.
#include "messaging/subject.h"

#include <array>

namespace kv::messaging {
namespace {

// The bytes a token may hold: none of a space, a control character, 0x7F, '.', '*' or '>'.
constexpr std::array<bool, 256> PlainBytes() {
  std::array<bool, 256> t{};
  for (int c = 0x21; c < 0x100; ++c) t[c] = c != 0x7f && c != '.' && c != '*' && c != '>';
  return t;
}
constexpr std::array<bool, 256> kPlain = PlainBytes();

bool PlainToken(std::string_view t) {
  if (t.empty()) return false;
  for (unsigned char c : t)
    if (!kPlain[c]) return false;
  return true;
}

// One pass over the bytes: plain tokens separated by single dots; with wildcards also a token that is
// "*", or ">" as the last one.
bool ValidSubject(std::string_view subject, bool wildcards) {
  const std::size_t n = subject.size();
  if (n == 0 || n > kMaxSubjectLength) return false;
  std::size_t token = 0;  // where the current token begins
  for (std::size_t i = 0;; ++i) {
    unsigned char c = i == n ? '.' : static_cast<unsigned char>(subject[i]);
    if (kPlain[c]) continue;
    if (c != '.') {
      // A wildcard is a token of its own: it begins the token and a dot or the end follows it.
      if (!wildcards || i != token || (c != '*' && c != '>')) return false;
      ++i;
      if (i < n && subject[i] != '.') return false;
      if (c == '>' && i != n) return false;
    } else if (i == token) {
      return false;  // an empty token
    }
    if (i == n) return true;
    token = i + 1;
  }
}

}  // namespace

NodeSubject ParseSubject(std::string_view subject) {
  if (subject.starts_with("Error.")) return {"", "OnMessage"};
  std::size_t dot = subject.find('.');
  if (dot == std::string_view::npos) return {subject, ""};
  std::string_view rest = subject.substr(dot + 1);
  return {subject.substr(0, dot), rest.substr(0, rest.find('.'))};
}

bool ValidNodeId(std::string_view id) { return id.size() <= kMaxNodeIdLength && PlainToken(id); }

bool ValidPublishSubject(std::string_view subject) { return ValidSubject(subject, false); }

bool ValidSubscribeSubject(std::string_view subject) { return ValidSubject(subject, true); }

}  // namespace kv::messaging

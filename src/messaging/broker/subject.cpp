// Subject syntax checks.
#include "messaging/broker/subject.h"

namespace kv::messaging::broker {
namespace {

// Checks subjects by walking their dot-separated tokens: the walker hands each token, with whether
// it is the last, to a predicate and stops with false at the first empty or refused one, so "",
// "a..b" and "a." fail both checks.
template <class F>
bool ForEachToken(std::string_view s, F f) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view tok =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    bool last = dot == std::string_view::npos;
    if (tok.empty() || !f(tok, last)) return false;
    if (last) return true;
    start = dot + 1;
  }
}

}  // namespace

bool IsValidSubscribeSubject(std::string_view subject) {
  return ForEachToken(subject, [](std::string_view t, bool last) { return t != ">" || last; });
}

bool IsValidLiteralSubject(std::string_view subject) {
  return ForEachToken(subject, [](std::string_view t, bool) { return t != "*" && t != ">"; });
}

}  // namespace kv::messaging::broker

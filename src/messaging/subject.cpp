// Node subjects and subject checks.
#include "messaging/subject.h"

namespace kv::messaging {
namespace {

bool PlainByte(unsigned char c) { return c > 0x20 && c != 0x7f && c != '.' && c != '*' && c != '>'; }

bool PlainToken(std::string_view t) {
  if (t.empty()) return false;
  for (unsigned char c : t)
    if (!PlainByte(c)) return false;
  return true;
}

bool ValidSubject(std::string_view subject, bool wildcards) {
  if (subject.empty() || subject.size() > kMaxSubjectLength) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = subject.find('.', start);
    std::string_view token = subject.substr(start, dot == std::string_view::npos ? dot : dot - start);
    bool last = dot == std::string_view::npos;
    bool ok = PlainToken(token) || (wildcards && (token == "*" || (last && token == ">")));
    if (!ok) return false;
    if (last) return true;
    start = dot + 1;
  }
}

}  // namespace

NodeSubject ParseSubject(std::string_view subject) {
  if (subject.starts_with("Error.")) return {"", "OnMessage"};
  std::size_t dot = subject.find('.');
  if (dot == std::string_view::npos) return {std::string(subject), ""};
  std::string_view rest = subject.substr(dot + 1);
  return {std::string(subject.substr(0, dot)), std::string(rest.substr(0, rest.find('.')))};
}

bool ValidNodeId(std::string_view id) { return id.size() <= kMaxNodeIdLength && PlainToken(id); }

bool ValidPublishSubject(std::string_view subject) { return ValidSubject(subject, false); }

bool ValidSubscribeSubject(std::string_view subject) { return ValidSubject(subject, true); }

}  // namespace kv::messaging

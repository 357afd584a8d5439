// Prompts over the console protocol.
#include "input/stdin_ui.h"

#include <cerrno>
#include <cstring>

#include "logging/logging.h"

namespace kv::input {

Result<std::string> ReadAnswerLine(std::FILE* in) {
  std::string line;
  bool any = false;
  for (;;) {
    int c = std::getc(in);
    if (c == EOF) {
      if (std::ferror(in)) {
        int err = errno;
        std::clearerr(in);
        return Fail(err ? std::strerror(err) : "read error");
      }
      std::clearerr(in);  // a later prompt may still find input on a terminal
      if (!any) return Fail("EOF");
      break;
    }
    any = true;
    if (c == '\n') {
      // Every byte is kept up to kMaxAnswer + 1, so a kept line's last byte is the one before the line feed.
      if (line.size() <= kMaxAnswer && !line.empty() && line.back() == '\r') line.pop_back();
      break;
    }
    if (line.size() < kMaxAnswer + 1) line.push_back(static_cast<char>(c));
  }
  if (line.size() > kMaxAnswer) line.resize(kMaxAnswer);
  return line;
}

Result<std::string> StdinUI::Prompt(std::string_view label, char32_t /*mask*/,
                                    const Validator& /*validate*/) {
  logging::Info("waiting_input", label);
  return ReadAnswerLine(in_);
}

Result<std::string> StdinUI::Select(std::string_view label, const nlohmann::json& items,
                                    const Labels& /*labels*/, const Parse& /*parse*/) {
  logging::Info("waiting_selection", label, {{"items", items}});
  return ReadAnswerLine(in_);
}

}  // namespace kv::input

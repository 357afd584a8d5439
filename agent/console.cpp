// The agent's console lines over the process's console logger.
#include "agent/console.h"

#include <cstdio>
#include <vector>

#include "logging/console_logger.h"

namespace kv::agent {
namespace {

void Write(logging::Level level, std::string_view status, std::string_view msg,
           std::initializer_list<logging::LogField> fields) {
  // A field named "status" takes the status's place, so the key is written even when it is empty.
  std::vector<logging::LogField> all;
  all.reserve(fields.size() + 1);
  all.push_back({"status", std::string(status)});
  for (const auto& f : fields) all.push_back(f);
  logging::ConsoleLog().Log(level, "", msg, all);
}

}  // namespace

void Info(std::string_view status, std::string_view msg, std::initializer_list<logging::LogField> fields) {
  Write(logging::Level::kInfo, status, msg, fields);
}

void Error(std::string_view status, std::string_view msg, std::initializer_list<logging::LogField> fields) {
  Write(logging::Level::kError, status, msg, fields);
}

void PrintPlain(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace kv::agent

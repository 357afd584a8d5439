// The agent's console lines: the console protocol's JSON lines on standard output, where every line of the
// connection loop carries "status", empty or not.
#pragma once

#include <initializer_list>
#include <string_view>

#include "logging/console_line.h"

namespace kv::agent {

// One console line at level info or error with "status" always present (also when status is empty), then
// each field under its name. Not copied to a file log. Any task may call them.
void Info(std::string_view status, std::string_view msg,
          std::initializer_list<logging::LogField> fields = {});
void Error(std::string_view status, std::string_view msg,
           std::initializer_list<logging::LogField> fields = {});

// A line of plain text on standard output (not a console line), written whole.
void PrintPlain(std::string_view text);

}  // namespace kv::agent

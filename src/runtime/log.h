// The engine's console lines, behind a settable sink so the engine does not depend on the console logger.
// Two kinds: lines that are also copied to the file log (LogInfo, LogError, optionally with a status) and
// notes written by the console logger directly, without status and not copied (ConsoleInfo, ConsoleError).
// Also the few plain-text writes on standard output that are not console lines (PrintPlain).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kv::runtime {

enum class LogLevel { Info, Error };

struct LogLine {
  LogLevel level = LogLevel::Info;
  std::string msg;
  std::string status;     // empty: no "status" key
  bool file_copy = true;  // false for notes the console logger writes directly
};

void LogInfo(std::string_view msg, std::string_view status = {});
void LogError(std::string_view msg, std::string_view status = {});
void ConsoleInfo(std::string_view msg);
void ConsoleError(std::string_view msg);

// Writes text to standard output as it is (no line end added), through the plain sink.
void PrintPlain(std::string_view text);

// Replaces the sink of console lines; an empty function restores the default, which writes
// {"level","msg","status"?,"time"} as one JSON line on standard output. The sink may be called from any
// thread at once.
void SetLogSink(std::function<void(const LogLine&)> sink);
// Replaces the sink of PrintPlain (tests); an empty function restores standard output.
void SetPlainSink(std::function<void(std::string_view)> sink);

// The filter every console line, plain text and pushed event passes before it leaves the engine; the
// program installs the masking of vault values at start-up (kv::session::InstallSecretFilter). nullptr (the
// default) leaves texts as they are.
using TextFilter = std::string (*)(std::string_view text);
void SetTextFilter(TextFilter filter);
// The text after the installed filter.
std::string FilterText(std::string_view text);

}  // namespace kv::runtime

// The process's console logger: console lines on standard output, each written whole under one lock.
#pragma once

#include <functional>
#include <mutex>
#include <span>
#include <string_view>

#include "logging/console_line.h"
#include "platform/clock.h"
#include "platform/result.h"

namespace kv::logging {

struct ConsoleOptions {
  // Receives each complete line (with its line feed) in one call; standard output when empty, after the
  // C library's own standard-output buffer is flushed so that earlier plain-text lines come first.
  std::function<Result<void>(std::string_view line)> write;
  // Time of each line; the system clock when empty.
  std::function<platform::TimePoint()> now;
  // Where a lost line is reported; standard error when empty.
  std::function<void(std::string_view)> diagnostics;
};

class ConsoleLogger {
 public:
  explicit ConsoleLogger(ConsoleOptions options = {});

  // Replaces the options (for tests); lines being written finish with the old ones.
  void Reset(ConsoleOptions options);

  // Writes one line at level, unless level is below info (debug, trace). A line that cannot be encoded or
  // written is lost with a note on the diagnostics; the caller is not told.
  void Log(Level level, std::string_view status, std::string_view msg, std::span<const LogField> fields = {});

 private:
  std::mutex mu_;
  ConsoleOptions options_;
};

// The one console logger of the process.
ConsoleLogger& ConsoleLog();

// A filter applied to every message text before it is written to the console or the file log (the robot
// installs the vault-value mask). Empty: messages are written as they are.
void SetMessageFilter(std::function<std::string(std::string_view)> filter);
// The message after the filter.
std::string FilterMessage(std::string_view msg);

// A console line written directly: no status, and no copy in the file log.
void Console(Level level, std::string_view msg, std::span<const LogField> fields = {});

}  // namespace kv::logging

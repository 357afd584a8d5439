// The console logger's lock, clock and output.
#include "logging/console_logger.h"

#include <cstdio>
#include <mutex>

#include "platform/terminal.h"

namespace kv::logging {

ConsoleLogger::ConsoleLogger(ConsoleOptions options) : options_(std::move(options)) {}

void ConsoleLogger::Reset(ConsoleOptions options) {
  // Log holds the same lock for its whole run, so the functions in the options are never replaced
  // while one of them is being called.
  std::lock_guard lock(mu_);
  options_ = std::move(options);
}

void ConsoleLogger::Log(Level level, std::string_view status, std::string_view msg,
                        std::span<const LogField> fields) {
  // Levels are numbered from the most severe up, so a greater value means less severe. Dropped
  // lines return before taking the lock.
  if (level > Level::kInfo) return;
  std::lock_guard lock(mu_);
  // The clock is read under the lock, so lines are written in the order in which their times were
  // taken. The clock, output and diagnostics functions all run with mu_ held and must not log
  // through this logger: the mutex is not recursive.
  platform::TimePoint now = options_.now ? options_.now() : std::chrono::system_clock::now();
  auto report = [this](std::string_view note) {
    if (options_.diagnostics) {
      options_.diagnostics(note);
      return;
    }
    (void)platform::WriteStderr(note);
  };
  auto line = FormatConsoleLine(level, status, msg, now, fields);
  if (!line) {
    report("Failed to obtain console line, " + line.error().text + "\n");
    return;
  }
  Result<void> written;
  if (options_.write) {
    written = options_.write(*line);
  } else {
    // WriteStdout does not pass through stdio's buffer, so text still waiting there would
    // otherwise come out after this line.
    std::fflush(stdout);
    written = platform::WriteStdout(*line);
  }
  if (!written) report("Failed to write console line, " + written.error().text + "\n");
}

ConsoleLogger& ConsoleLog() {
  static ConsoleLogger* logger = new ConsoleLogger();  // never destroyed: any task may log while exiting
  return *logger;
}

namespace {
std::mutex g_filter_mu;
std::function<std::string(std::string_view)> g_filter;
}  // namespace

void SetMessageFilter(std::function<std::string(std::string_view)> filter) {
  std::lock_guard lock(g_filter_mu);
  g_filter = std::move(filter);
}

std::string FilterMessage(std::string_view msg) {
  std::function<std::string(std::string_view)> f;
  {
    std::lock_guard lock(g_filter_mu);
    // The filter is copied under the lock and called after its release, so a slow filter does not
    // hold up other threads and may itself call SetMessageFilter.
    f = g_filter;
  }
  return f ? f(msg) : std::string(msg);
}

void Console(Level level, std::string_view msg, std::span<const LogField> fields) {
  ConsoleLog().Log(level, "", FilterMessage(msg), fields);
}

}  // namespace kv::logging

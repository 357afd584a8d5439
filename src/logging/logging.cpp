// Info, Warn and Error: the console line, then the file-log copy.
#include "logging/logging.h"

#include "logging/filelog/filelog.h"
#include "platform/home.h"
#include "platform/log_files.h"

namespace kv::logging {
namespace {

void Write(Level level, filelog::Severity severity, std::string_view status, std::string_view msg,
           std::span<const LogField> fields) {
  // Filtered once, ahead of both outputs, so the console and the file log carry the same text.
  std::string text = FilterMessage(msg);
  ConsoleLog().Log(level, status, text, fields);
  filelog::PrintDepth(severity, 1, text);
}

}  // namespace

void Info(std::string_view status, std::string_view msg, std::span<const LogField> fields) {
  Write(Level::kInfo, filelog::Severity::kInfo, status, msg, fields);
}

void Warn(std::string_view status, std::string_view msg, std::span<const LogField> fields) {
  Write(Level::kWarning, filelog::Severity::kWarning, status, msg, fields);
}

void Error(std::string_view status, std::string_view msg, std::span<const LogField> fields) {
  Write(Level::kError, filelog::Severity::kError, status, msg, fields);
}

// Every path ends in SetLogDir, even without a folder, because the file log sends lines to its
// diagnostics only until it has been set up.
void InitFileLogger(const std::string& log_dir) {
  if (!log_dir.empty()) {
    filelog::SetLogDir(log_dir);
    return;
  }
  auto dir = platform::DefaultLogDir();
  if (!dir) {
    filelog::SetLogDir("");
    return;
  }
  (void)platform::MakePrivateFolder(*dir, true);  // a failure shows when the files are made
  // The folder is made before this call, as the file log does not create a missing one. The name
  // is passed on even when making it failed, which leaves the fallback to the logger.
  filelog::SetLogDir(*dir);
}

}  // namespace kv::logging

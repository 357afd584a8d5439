// The robot's three logging calls: a console line with an optional status, copied to the file log.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "logging/console_line.h"
#include "logging/console_logger.h"

namespace kv::logging {

// One console line at level info, warning or error, with "status" only when status is not empty and each
// field under its name; then msg alone (no status, no fields) goes to the file log at INFO, WARNING or
// ERROR. Any task may call them.
void Info(std::string_view status, std::string_view msg, std::span<const LogField> fields = {});
void Warn(std::string_view status, std::string_view msg, std::span<const LogField> fields = {});
void Error(std::string_view status, std::string_view msg, std::span<const LogField> fields = {});
inline void Info(std::string_view status, std::string_view msg, std::initializer_list<LogField> fields) {
  Info(status, msg, std::span<const LogField>(fields.begin(), fields.size()));
}
inline void Warn(std::string_view status, std::string_view msg, std::initializer_list<LogField> fields) {
  Warn(status, msg, std::span<const LogField>(fields.begin(), fields.size()));
}
inline void Error(std::string_view status, std::string_view msg, std::initializer_list<LogField> fields) {
  Error(status, msg, std::span<const LogField>(fields.begin(), fields.size()));
}

// Gives the file log its folder; call once, before anything is logged. An empty log_dir means the default
// folder (platform::DefaultLogDir()), created here (0700) with its missing parents (0700), an existing one
// losing its group and other permission bits; a failure to find or create
// it is ignored (the file log then falls back to the temporary folder). A given log_dir is used as it is
// and not created.
void InitFileLogger(const std::string& log_dir);

}  // namespace kv::logging

// The console protocol's line: one JSON object, keys in byte order, ended by a line feed.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/result.h"

namespace kv::logging {

// In order of falling severity; the console shows kInfo and above.
enum class Level { kPanic, kFatal, kError, kWarning, kInfo, kDebug, kTrace };

// "panic", "fatal", "error", "warning", "info", "debug", "trace".
std::string_view LevelWord(Level level);

// An extra field of a console line ("items" of a selection prompt, for instance).
struct LogField {
  std::string Name;
  nlohmann::json Value;
};

// The text of one console line, with its final line feed. "status" appears only when status is not empty;
// fields follow in the order given, a later field replacing an earlier one of the same name (a field named
// "status" replaces the status). A field named "level", "msg" or "time" cannot replace the entry's own
// value and is kept as "fields.<name>". Fails when a field value cannot be written as JSON (NaN, infinity).
Result<std::string> FormatConsoleLine(Level level, std::string_view status, std::string_view msg,
                                      platform::TimePoint time, std::span<const LogField> fields = {});

}  // namespace kv::logging

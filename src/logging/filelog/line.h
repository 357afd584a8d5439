// Severities of the file log and the text of one file-log line.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"

namespace kv::logging::filelog {

// In rising order; a line goes to the file of its own severity and of every lower one.
enum class Severity : int { kInfo = 0, kWarning = 1, kError = 2, kFatal = 3 };
inline constexpr int kSeverityCount = 4;

// "INFO", "WARNING", "ERROR", "FATAL".
std::string_view SeverityName(Severity s);

// The 19-byte header ("I13:22:01.123456 ] ": letter, local time to the microsecond, " ] "), the text,
// and CR LF unless the text already ends in a line feed. An empty text gets the header and CR LF.
std::string FormatLine(Severity s, platform::TimePoint t, std::string_view text);

// The local date as eight digits, the name of a day folder ("20200504").
std::string DayName(platform::TimePoint t);

// The file name of a severity's log created at t: "20200504_132201.INFO.txt".
std::string FileName(Severity s, platform::TimePoint t);

}  // namespace kv::logging::filelog

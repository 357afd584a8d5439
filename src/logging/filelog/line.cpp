// Formatting of file-log lines and names.
#include "logging/filelog/line.h"

#include <fmt/format.h>

namespace kv::logging::filelog {

std::string_view SeverityName(Severity s) {
  switch (s) {
    case Severity::kInfo:
      return "INFO";
    case Severity::kWarning:
      return "WARNING";
    case Severity::kError:
      return "ERROR";
    case Severity::kFatal:
      return "FATAL";
  }
  // Reached only by a value outside the enum; FormatLine takes the first letter, so the name must
  // never be empty.
  return "INFO";
}

std::string FormatLine(Severity s, platform::TimePoint t, std::string_view text) {
  platform::LocalTime l = platform::ToLocal(t);
  // floor rounds down before 1970 too, so the rest stays within 0 to 999999: a time of -0.25 s
  // floors to -1 s and leaves 750000.
  auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(t - std::chrono::floor<std::chrono::seconds>(t))
          .count();
  std::string line;
  line.reserve(19 + text.size() + 2);
  line += SeverityName(s).front();
  fmt::format_to(std::back_inserter(line), "{:02}:{:02}:{:02}.{:06} ] ", l.hour, l.minute, l.second, micros);
  line += text;
  // The empty check comes first because back() on an empty view is undefined.
  if (text.empty() || text.back() != '\n') line += "\r\n";
  return line;
}

std::string DayName(platform::TimePoint t) {
  platform::LocalTime l = platform::ToLocal(t);
  return fmt::format("{:04}{:02}{:02}", l.year, l.month, l.day);
}

// Resolution is one second, so two files of one severity made within the same second get the same
// name.
std::string FileName(Severity s, platform::TimePoint t) {
  platform::LocalTime l = platform::ToLocal(t);
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}.{}.txt", l.year, l.month, l.day, l.hour, l.minute,
                     l.second, SeverityName(s));
}

}  // namespace kv::logging::filelog

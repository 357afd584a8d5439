// Building a console line as Go-compatible JSON text.
#include "logging/console_line.h"

#include "json/writer.h"

namespace kv::logging {

std::string_view LevelWord(Level level) {
  switch (level) {
    case Level::kPanic:
      return "panic";
    case Level::kFatal:
      return "fatal";
    case Level::kError:
      return "error";
    case Level::kWarning:
      return "warning";
    case Level::kInfo:
      return "info";
    case Level::kDebug:
      return "debug";
    case Level::kTrace:
      return "trace";
  }
  // Reached only by a value outside the enum, which is then written as info.
  return "info";
}

Result<std::string> FormatConsoleLine(Level level, std::string_view status, std::string_view msg,
                                      platform::TimePoint time, std::span<const LogField> fields) {
  nlohmann::json entry = nlohmann::json::object();
  // Set before the fields so that a field named "status" can overwrite it.
  if (!status.empty()) entry["status"] = std::string(status);
  for (const LogField& f : fields) {
    // These names belong to the entry itself. A field "msg" is stored as "fields.msg", so both
    // values appear in the line.
    if (f.Name == "level" || f.Name == "msg" || f.Name == "time") {
      entry["fields." + f.Name] = f.Value;
      continue;
    }
    entry[f.Name] = f.Value;
  }
  entry["level"] = std::string(LevelWord(level));
  entry["msg"] = std::string(msg);
  entry["time"] = platform::Rfc3339Local(time);
  // The default nlohmann object is a sorted map, so the order of the assignments above decides
  // only which value wins, not where a key stands in the line.
  auto text = json::Write(entry);
  if (!text) return std::unexpected(text.error());
  text->push_back('\n');
  return text;
}

}  // namespace kv::logging

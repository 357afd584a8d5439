// The diagnostic log: plain lines on standard error after the local date and time, for bus failures and
// captured faults. Not a console line and not copied to the file log.
#pragma once

#include <functional>
#include <string_view>

namespace kv::logging {

// Writes "YYYY/MM/DD HH:MM:SS <text>" and a line end (unless text ends with one) to the sink, in one write.
void DiagLog(std::string_view text);

// Replaces where diagnostic lines go (tests); an empty function restores standard error. The sink gets
// the whole line, prefix and line end included.
void SetDiagSink(std::function<void(std::string_view line)> sink);

}  // namespace kv::logging

// The process-wide file log: what the console log copies its lines into and the flow-log node writes to.
#pragma once

#include <string>
#include <string_view>

#include "logging/filelog/file_logger.h"
#include "logging/filelog/line.h"

namespace kv::logging::filelog {

// The one file logger of the process, made on first use with default options; its flush task starts then,
// and its files are flushed again when the process exits through exit() or a return from main.
FileLogger& Default();

// Shorthands for Default().
void SetLogDir(std::string dir);
void MarkParsed();
void Print(Severity s, std::string_view text);
void PrintDepth(Severity s, int depth, std::string_view text);
void Flush();

}  // namespace kv::logging::filelog

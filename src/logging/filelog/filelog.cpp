// The process-wide file logger; never destroyed, so lines written while the process exits stay safe.
#include "logging/filelog/filelog.h"

#include <cstdlib>

namespace kv::logging::filelog {

FileLogger& Default() {
  static FileLogger* logger = [] {
    auto* l = new FileLogger();
    l->StartFlushTask();
    std::atexit([] { Default().Flush(); });
    return l;
  }();
  return *logger;
}

void SetLogDir(std::string dir) { Default().SetLogDir(std::move(dir)); }
void MarkParsed() { Default().MarkParsed(); }
void Print(Severity s, std::string_view text) { Default().Print(s, text); }
void PrintDepth(Severity s, int depth, std::string_view text) { Default().PrintDepth(s, depth, text); }
void Flush() { Default().Flush(); }

}  // namespace kv::logging::filelog

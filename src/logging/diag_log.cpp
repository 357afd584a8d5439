// Diagnostic lines on standard error.
#include "logging/diag_log.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/clock.h"

namespace kv::logging {
namespace {

std::mutex& SinkMutex() {
  // Created on first use, which C++ makes thread-safe, so logging works even from another file's
  // static initializers.
  static std::mutex m;
  return m;
}

std::function<void(std::string_view)>& Sink() {
  static std::function<void(std::string_view)> s;
  return s;
}

}  // namespace

void DiagLog(std::string_view text) {
  std::string line = platform::DiagnosticTime(std::chrono::system_clock::now());
  line += ' ';
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  // Held until the line is out, so lines do not mix and the sink is not replaced during a call. A
  // sink must therefore not call DiagLog or SetDiagSink.
  std::lock_guard lock(SinkMutex());
  if (Sink()) {
    Sink()(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void SetDiagSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(SinkMutex());
  Sink() = std::move(sink);
}

}  // namespace kv::logging

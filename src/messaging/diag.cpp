// Diagnostic lines on standard error.
#include "messaging/diag.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "messaging/conn.h"
#include "platform/clock.h"

namespace kv::messaging {
namespace {

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}

// Guarded by SinkMutex; the reference is used only while that lock is held. An empty function
// means lines go to stderr.
std::function<void(std::string_view)>& Sink() {
  static std::function<void(std::string_view)> s;
  return s;
}

std::mutex& DropSinkMutex() {
  static std::mutex m;
  return m;
}

using DropSinkFn = std::function<void(const DroppedMessages&)>;

// A shared pointer lets ReportDropped take its own reference under the lock and call the sink
// after releasing it; SetDropSink can swap the sink meanwhile without destroying the one still
// running.
std::shared_ptr<const DropSinkFn>& DropSink() {
  static std::shared_ptr<const DropSinkFn> s;
  return s;
}

}  // namespace

void SetDropSink(std::function<void(const DroppedMessages&)> sink) {
  // An empty function becomes a null pointer, so the single null test in ReportDropped covers "no
  // sink".
  auto next = sink ? std::make_shared<const DropSinkFn>(std::move(sink)) : nullptr;
  std::lock_guard lock(DropSinkMutex());
  DropSink() = std::move(next);
}

void ReportDropped(const DroppedMessages& report) {
  if (!report.ended) {
    DiagLog("nats: slow consumer, messages dropped on subscription " + std::string(report.subject));
  }
  std::shared_ptr<const DropSinkFn> sink;
  {
    std::lock_guard lock(DropSinkMutex());
    sink = DropSink();
  }
  // Outside the lock: the sink may log, and logging may publish.
  if (sink) (*sink)(report);
}

void DiagLog(std::string_view text) {
  std::string line = platform::DiagnosticTime(std::chrono::system_clock::now());
  line += ' ';
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(SinkMutex());
  if (Sink()) {
    // Runs with SinkMutex held, which keeps lines whole and in order; the sink must not call
    // DiagLog or SetDiagSink, as the mutex is not recursive.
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

}  // namespace kv::messaging

// The reports of messages a full subscription queue dropped.
#include <memory>
#include <mutex>
#include <string>

#include "logging/diag_log.h"
#include "messaging/conn.h"

namespace kv::messaging {
namespace {

std::mutex& DropSinkMutex() {
  static std::mutex m;
  return m;
}

using DropSinkFn = std::function<void(const DroppedMessages&)>;

std::shared_ptr<const DropSinkFn>& DropSink() {
  static std::shared_ptr<const DropSinkFn> s;
  return s;
}

}  // namespace

void SetDropSink(std::function<void(const DroppedMessages&)> sink) {
  auto next = sink ? std::make_shared<const DropSinkFn>(std::move(sink)) : nullptr;
  std::lock_guard lock(DropSinkMutex());
  DropSink() = std::move(next);
}

void ReportDropped(const DroppedMessages& report) {
  if (!report.ended) {
    logging::DiagLog("nats: slow consumer, messages dropped on subscription " + std::string(report.subject));
  }
  std::shared_ptr<const DropSinkFn> sink;
  {
    std::lock_guard lock(DropSinkMutex());
    sink = DropSink();
  }
  // Outside the lock: the sink may log, and logging may publish.
  if (sink) (*sink)(report);
}

}  // namespace kv::messaging

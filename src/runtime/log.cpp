// Default console sinks: JSON lines and plain text on standard output.
#include "runtime/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "json/writer.h"
#include "platform/clock.h"
#include "platform/read_mostly_mutex.h"

namespace kv::runtime {
namespace {

// Every console and file line of every hop reads the sinks; they are set at start and in tests.
platform::ReadMostlyMutex g_mu;
// Both sinks are replaced under an exclusive g_mu and called under a shared one. An empty function
// means the standard output path.
std::function<void(const LogLine&)> g_sink;
std::function<void(std::string_view)> g_plain;
// g_mu is held only shared while text is written, so two writers can overlap; this mutex keeps the
// write and flush of one text together.
std::mutex g_stdout_mu;
std::atomic<TextFilter> g_filter{nullptr};

void WriteStdout(std::string_view text) {
  std::lock_guard lock(g_stdout_mu);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void DefaultSink(const LogLine& l) {
  // The ordered type keeps insertion order, so the keys come out as level, msg, status, time.
  nlohmann::ordered_json j;
  j["level"] = l.level == LogLevel::Error ? "error" : "info";
  j["msg"] = l.msg;
  if (!l.status.empty()) j["status"] = l.status;
  j["time"] = platform::Rfc3339Local(std::chrono::system_clock::now());
  auto text = json::WriteOrdered(j);
  if (!text) return;
  *text += '\n';
  WriteStdout(*text);
}

void Emit(LogLevel level, std::string_view msg, std::string_view status, bool file_copy) {
  LogLine line{level, FilterText(msg), std::string(status), file_copy};
  // Held through the sink call, so once SetLogSink returns no thread is still inside the old sink.
  // A sink must not set a sink itself: it would wait for its own shared lock.
  std::shared_lock lock(g_mu);
  if (g_sink) {
    g_sink(line);
    return;
  }
  DefaultSink(line);
}

}  // namespace

void LogInfo(std::string_view msg, std::string_view status) { Emit(LogLevel::Info, msg, status, true); }
void LogError(std::string_view msg, std::string_view status) { Emit(LogLevel::Error, msg, status, true); }
void ConsoleInfo(std::string_view msg) { Emit(LogLevel::Info, msg, {}, false); }
void ConsoleError(std::string_view msg) { Emit(LogLevel::Error, msg, {}, false); }

void PrintPlain(std::string_view text) {
  std::string masked = FilterText(text);
  std::shared_lock lock(g_mu);
  if (g_plain) {
    g_plain(masked);
    return;
  }
  WriteStdout(masked);
}

void SetTextFilter(TextFilter filter) { g_filter.store(filter, std::memory_order_release); }

std::string FilterText(std::string_view text) {
  // Acquire pairs with the release in SetTextFilter. The pointer is loaded once, so the null test
  // and the call see the same filter even if it is replaced in between.
  TextFilter f = g_filter.load(std::memory_order_acquire);
  return f ? f(text) : std::string(text);
}

void SetLogSink(std::function<void(const LogLine&)> sink) {
  std::unique_lock lock(g_mu);
  g_sink = std::move(sink);
}

void SetPlainSink(std::function<void(std::string_view)> sink) {
  std::unique_lock lock(g_mu);
  g_plain = std::move(sink);
}

}  // namespace kv::runtime

// The file log: one folder per local day, one file per severity, lines buffered and flushed periodically.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "logging/filelog/line.h"
#include "platform/clock.h"

namespace kv::logging::filelog {

// A file is replaced by a new one before a write would make it reach this size.
inline constexpr std::uint64_t kMaxFileSize = 1887436800;  // 1,800 MiB
// Each file's write buffer.
inline constexpr std::size_t kFileBufferSize = 262144;
// The flush task's period.
inline constexpr std::chrono::seconds kFlushPeriod{30};
// What a line written before any set-up is preceded by on standard error.
inline constexpr std::string_view kBeforeSetUpPrefix = "ERROR: logging before flag.Parse: ";

struct Options {
  // Time of each line; the system clock when empty.
  std::function<platform::TimePoint()> now;
  std::uint64_t max_file_size = kMaxFileSize;
  // The temporary folder, in which the fallback folder after the log folder is made (this user's own
  // "kelvardine-logs-<uid>"); platform::TempDir() (TMPDIR or /tmp) when empty.
  std::string temp_dir;
  // Diagnostics (lines before set-up, the fatal note); standard error when empty.
  std::function<void(std::string_view)> diagnostics;
  // Called, without the logger's lock held, after a file could not be created or written, once the note
  // is written and the open files are flushed. Ends the process with exit status 2 when empty.
  std::function<void()> on_fatal;
};

class FileLogger {
 public:
  explicit FileLogger(Options options = {});
  ~FileLogger();  // stops the flush task, flushes and closes the files
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  // Sets the log folder and counts as set-up. Takes effect only before the first file is created: the
  // folder list (this folder when not empty, then the fallback folder) is fixed at that moment.
  void SetLogDir(std::string dir);
  // The log folder set by SetLogDir, else the fallback folder, made here when missing (other logs of the
  // robot's, a driver's, go there too).
  std::string LogDir() const;
  // Marks the logger's own option set parsed, which also counts as set-up.
  void MarkParsed();

  // Writes text at severity s to the file of s and of every lower severity. Before any set-up the line
  // goes to the diagnostics instead, after kBeforeSetUpPrefix, and no file is touched. After a fatal
  // failure lines are dropped.
  void Print(Severity s, std::string_view text);
  // The same; depth names the caller's stack depth and does not change the line.
  void PrintDepth(Severity s, int depth, std::string_view text);

  // Hands every buffered line to the system, from FATAL down to INFO; errors are ignored.
  void Flush();
  // Starts the task that flushes every period, until destruction. A second call does nothing.
  void StartFlushTask(std::chrono::milliseconds period = kFlushPeriod);

  // True once a file could not be created or written.
  bool Failed() const;

 private:
  struct Slot {
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> buffer;
    std::uint64_t bytes = 0;
    std::uint64_t flushed = 0;  // of bytes, those handed to the system (or lost) so far
    std::string day;            // the date part of the file's name
    std::string path;
  };

  platform::TimePoint Now() const;
  void Diagnose(std::string_view text) const;
  // The following run under mu_. They return false after reporting a fatal failure.
  bool Create(Severity s, platform::TimePoint t, std::string* error);
  bool WriteTo(Severity s, platform::TimePoint t, std::string_view line, std::string* error);
  void FlushLocked();
  void FlushSlotLocked(Slot& slot);
  void CloseSlotLocked(Slot& slot);
  void CloseLocked();
  // The fallback folder: this user's own folder in the temporary folder, made on first use.
  std::string FallbackLocked() const;
  void FailLocked(const std::string& error);

  Options options_;
  mutable std::mutex mu_;
  std::string log_dir_;
  bool set_up_ = false;
  bool failed_ = false;
  bool write_failure_noted_ = false;
  mutable std::optional<std::string> fallback_;
  mutable std::string fallback_error_;  // why the fallback folder could not be made
  std::optional<std::vector<std::string>> folders_;
  std::array<Slot, kSeverityCount> slots_;

  std::mutex flush_mu_;
  std::condition_variable flush_cv_;
  bool stopping_ = false;
  std::thread flush_task_;
};

}  // namespace kv::logging::filelog

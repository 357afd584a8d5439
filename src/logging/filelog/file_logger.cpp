// The file log's files: creation in the first usable folder, rotation, buffered writes and flushing.
#include "logging/filelog/file_logger.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "platform/home.h"
#include "platform/log_files.h"
#include "platform/terminal.h"

namespace kv::logging::filelog {

FileLogger::FileLogger(Options options) : options_(std::move(options)) {}

FileLogger::~FileLogger() {
  {
    std::lock_guard lock(flush_mu_);
    // Changed under flush_mu_ so that the flush task cannot check the flag, miss the notification
    // and then sleep for a whole period.
    stopping_ = true;
  }
  flush_cv_.notify_all();
  // The join comes before mu_ is taken: the task may be inside Flush waiting for mu_, and joining
  // with it held would deadlock.
  if (flush_task_.joinable()) flush_task_.join();
  std::lock_guard lock(mu_);
  CloseLocked();
}

platform::TimePoint FileLogger::Now() const {
  return options_.now ? options_.now() : std::chrono::system_clock::now();
}

// Its callers hold mu_, so a diagnostics function must not call back into this logger.
void FileLogger::Diagnose(std::string_view text) const {
  if (options_.diagnostics) {
    options_.diagnostics(text);
    return;
  }
  (void)platform::WriteStderr(text);
}

void FileLogger::SetLogDir(std::string dir) {
  std::lock_guard lock(mu_);
  log_dir_ = std::move(dir);
  set_up_ = true;
}

std::string FileLogger::LogDir() const {
  std::lock_guard lock(mu_);
  if (!log_dir_.empty()) return log_dir_;
  return FallbackLocked();
}

std::string FileLogger::FallbackLocked() const {
  if (fallback_) return *fallback_;
  // The temporary folder is shared: the logs go into a folder of this user's there, never straight in.
  std::string temp = options_.temp_dir.empty() ? platform::TempDir() : options_.temp_dir;
  auto own = platform::PrivateTempFolder(temp, "kelvardine-logs");
  // A failure is remembered as well: the plain temporary folder becomes the path that LogDir
  // returns, while the error text stops Create from putting files there. Later calls return at the
  // top and do not try again.
  fallback_ = own ? *own : temp;
  fallback_error_ = own ? std::string() : own.error().text;
  return *fallback_;
}

void FileLogger::MarkParsed() {
  std::lock_guard lock(mu_);
  set_up_ = true;
}

bool FileLogger::Failed() const {
  std::lock_guard lock(mu_);
  return failed_;
}

void FileLogger::PrintDepth(Severity s, int /*depth*/, std::string_view text) { Print(s, text); }

void FileLogger::Print(Severity s, std::string_view text) {
  platform::TimePoint t = Now();
  // The line is built once, before the lock, so each file gets the same text and time.
  std::string line = FormatLine(s, t, text);
  std::string error;
  {
    std::lock_guard lock(mu_);
    if (failed_) return;
    if (!set_up_) {
      Diagnose(std::string(kBeforeSetUpPrefix) + line);
      return;
    }
    int top = static_cast<int>(s);
    if (!slots_[top].file) {
      // Opens the missing files from this severity downward and stops at the first one already
      // open. With slot 0 open, a line for slot 2 creates slots 2 and 1.
      for (int i = top; i >= 0 && !slots_[i].file; --i) {
        if (!Create(static_cast<Severity>(i), t, &error)) break;
      }
    }
    // An empty error text stands for success. The first failure ends the loop, so the files of
    // lower severities do not get this line.
    for (int i = top; error.empty() && i >= 0; --i) WriteTo(static_cast<Severity>(i), t, line, &error);
    if (error.empty()) return;
    FailLocked(error);
  }
  // The lock was released at the end of the block above, so the callback may use the logger, for
  // example call Flush.
  if (options_.on_fatal) {
    options_.on_fatal();
    return;
  }
  std::exit(2);
}

bool FileLogger::Create(Severity s, platform::TimePoint t, std::string* error) {
  // Built at the first creation and kept, so a later SetLogDir does not move the files.
  if (!folders_) {
    folders_.emplace();
    if (!log_dir_.empty()) folders_->push_back(log_dir_);
    folders_->push_back(FallbackLocked());
  }
  std::string day = DayName(t);
  std::string name = FileName(s, t);
  std::string last = "no log folder";
  for (const std::string& folder : *folders_) {
    // The fallback folder could not be made private, so it is passed over and its error is kept in
    // case no other folder works.
    if (folder == fallback_ && !fallback_error_.empty()) {
      last = fallback_error_;
      continue;
    }
    // Appending: a run that starts within the same second as an earlier one keeps the earlier lines.
    auto f = platform::OpenPrivateLog(folder, day, name);
    if (!f) {
      last = f.error().text;
      continue;
    }
    Slot& slot = slots_[static_cast<int>(s)];
    slot.buffer = std::make_unique<char[]>(kFileBufferSize);
    // setvbuf has to come before any other use of the stream. The stream keeps using this memory
    // until fclose, so the slot owns it.
    std::setvbuf(*f, slot.buffer.get(), _IOFBF, kFileBufferSize);
    slot.file = *f;
    slot.bytes = 0;
    slot.flushed = 0;
    slot.day = day;
    slot.path = folder + "/" + day + "/" + name;
    return true;
  }
  *error = "log: cannot create log: " + last;
  return false;
}

bool FileLogger::WriteTo(Severity s, platform::TimePoint t, std::string_view line, std::string* error) {
  Slot& slot = slots_[static_cast<int>(s)];
  // A new day or a line that would reach the limit starts a new file. With a limit of 100 and 90
  // bytes written, a line of 9 still fits and one of 10 goes to the next file.
  if (slot.file && (slot.day != DayName(t) || slot.bytes + line.size() >= options_.max_file_size)) {
    // Flushing separately lets a failure be noted, which fclose alone would not do. The flush may
    // already close the slot; the close that follows then does nothing.
    FlushSlotLocked(slot);
    CloseSlotLocked(slot);
  }
  // Rotated, or let go after its lines could not be written.
  if (!slot.file && !Create(s, t, error)) return false;
  // This mostly fills the buffer, so a full disk often shows only at a later flush, which loses
  // lines but is not fatal.
  if (std::fwrite(line.data(), 1, line.size(), slot.file) != line.size()) {
    *error = std::string("write ") + std::string(SeverityName(s)) + " log: " + std::strerror(errno);
    return false;
  }
  slot.bytes += line.size();
  return true;
}

void FileLogger::FailLocked(const std::string& error) {
  // Set for good: from here on Print returns before touching a file.
  failed_ = true;
  Diagnose("log: exiting because of error: " + error + "\n");
  write_failure_noted_ = true;  // that was the one note
  FlushLocked();
}

void FileLogger::FlushLocked() {
  for (int i = kSeverityCount - 1; i >= 0; --i) FlushSlotLocked(slots_[i]);
}

void FileLogger::FlushSlotLocked(Slot& slot) {
  if (!slot.file) return;
  if (std::fflush(slot.file) == 0) {
    // Only a flush that had new bytes proves that the file takes lines. An empty one succeeds on a
    // full disk too and must not allow the note to be repeated.
    if (slot.bytes != slot.flushed) write_failure_noted_ = false;  // the file takes lines again
    slot.flushed = slot.bytes;
    return;
  }
  // The buffered lines are lost (the disk is full, say). That is said once, until a file takes lines
  // again; a file that never took any is not left behind empty.
  int err = errno;
  std::clearerr(slot.file);
  // Lost bytes count as handled, otherwise the next empty flush would look like a successful
  // write.
  slot.flushed = slot.bytes;
  if (!write_failure_noted_) {
    Diagnose("log: cannot write " + slot.path + ": " + std::strerror(err) + "; its lines are lost\n");
    write_failure_noted_ = true;
  }
  std::error_code ec;
  // The size is read first and ec is checked after it, so a file whose size cannot be read is
  // kept.
  if (std::filesystem::file_size(slot.path, ec) == 0 && !ec) {
    // With the slot empty, the next line for it makes WriteTo create a file again.
    CloseSlotLocked(slot);
    (void)platform::RemovePath(slot.path, false);
  }
}

void FileLogger::CloseSlotLocked(Slot& slot) {
  if (!slot.file) return;
  // The stream is closed before its buffer is freed, as fclose may still write from it.
  std::fclose(slot.file);
  slot.file = nullptr;
  slot.buffer.reset();
}

void FileLogger::CloseLocked() {
  for (int i = kSeverityCount - 1; i >= 0; --i) {
    FlushSlotLocked(slots_[i]);
    CloseSlotLocked(slots_[i]);
  }
}

void FileLogger::Flush() {
  std::lock_guard lock(mu_);
  FlushLocked();
}

void FileLogger::StartFlushTask(std::chrono::milliseconds period) {
  std::lock_guard lock(flush_mu_);
  // A joinable thread means the task already runs; after stopping_ is set no new one may start,
  // since the destructor would not join it.
  if (flush_task_.joinable() || stopping_) return;
  flush_task_ = std::thread([this, period] {
    std::unique_lock lock(flush_mu_);
    // wait_for returns the predicate's value: false when the period ran out, which leads to a
    // flush, and true on stopping, which ends the task at once.
    while (!flush_cv_.wait_for(lock, period, [this] { return stopping_; })) {
      // flush_mu_ is released during the flush so that the destructor can set stopping_ without
      // waiting for the disk, and so that the task never holds both locks.
      lock.unlock();
      Flush();
      lock.lock();
    }
  });
}

}  // namespace kv::logging::filelog

// Plug-in output lines.
#include "plugins/output_reader.h"

#include "logging/logging.h"
#include "plugins/plugin.h"

namespace kv::plugins {

// Turns raw output bytes into lines, and lines into console entries and a readiness flag. Feed
// appends to a buffer kept between calls and emits what is complete; Finish must follow the last
// Feed, or an unended tail is lost. The views given to emit point into that buffer, so a receiver
// that keeps a line must copy it.
void LineSplitter::Feed(std::string_view bytes, const Emit& emit) {
  buf_.append(bytes);
  std::size_t from = 0;
  while (true) {
    auto nl = buf_.find('\n', from);
    std::size_t limit = from + kLineBuffer;
    // A newline at or past the limit waits its turn: 4096 bytes and then a newline give the full
    // piece first and an empty line after it.
    if (nl != std::string::npos && nl < limit) {
      std::size_t end = nl;
      if (end > from && buf_[end - 1] == '\r') --end;
      emit(std::string_view(buf_).substr(from, end - from));
      from = nl + 1;
      continue;
    }
    if (buf_.size() - from >= kLineBuffer) {
      emit(std::string_view(buf_).substr(from, kLineBuffer));
      from += kLineBuffer;
      continue;
    }
    break;
  }
  // Erased after the loop, because from and the emitted views are positions in the unshifted
  // buffer.
  buf_.erase(0, from);
}

void LineSplitter::Finish(const Emit& emit) {
  if (!buf_.empty()) emit(buf_);
  buf_.clear();
}

bool HandlePluginLine(std::string_view line) {
  if (line.empty()) return false;
  PluginLog log;
  if (!json::Decode(line, log)) return false;
  if (log.Level == "info") {
    logging::Info(log.Status, log.Message);
  } else if (log.Level == "warning") {
    logging::Warn(log.Status, log.Message);
  } else if (log.Level == "error") {
    logging::Error(log.Status, log.Message);
  }
  return log.Status == "started";
}

}  // namespace kv::plugins

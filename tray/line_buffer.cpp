// Whole lines out of a stream of reads.
#include "tray/line_buffer.h"

namespace kv::tray {

bool LineBuffer::HasLine() const { return held_.contains('\n') || held_.size() >= limit_; }

std::optional<QByteArray> LineBuffer::Take() {
  int end = held_.indexOf('\n');
  if (end < 0 || end >= limit_) {
    if (held_.size() < limit_) return std::nullopt;
    end = limit_ - 1;
  }
  QByteArray line = held_.left(end + 1);
  held_.remove(0, end + 1);
  return line;
}

}  // namespace kv::tray

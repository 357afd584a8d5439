// Collects a child's output across reads and hands it out as whole lines. A line is held until its line
// feed arrives; a line longer than the limit is handed out in pieces of the limit's size, so a child that
// never ends a line cannot make the tray hold unbounded memory.
#pragma once

#include <QByteArray>
#include <cstddef>
#include <optional>

namespace kv::tray {

class LineBuffer {
 public:
  static constexpr int kDefaultLimit = 4 << 20;

  explicit LineBuffer(int limit = kDefaultLimit) : limit_(limit) {}

  void Append(const QByteArray& bytes) { held_.append(bytes); }
  // True when Take would return a line.
  bool HasLine() const;
  // The next whole line with its line feed; nothing while no line feed has arrived (and the held bytes are
  // below the limit).
  std::optional<QByteArray> Take();
  // Drops everything held (a new child starts).
  void Clear() { held_.clear(); }
  int HeldBytes() const { return held_.size(); }

 private:
  int limit_;
  QByteArray held_;
};

}  // namespace kv::tray

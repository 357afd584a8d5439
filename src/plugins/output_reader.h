// Reading a plug-in's standard output: lines of at most 4096 bytes (longer output without a line end comes
// in 4096-byte pieces, each taken as a line), "started" as the readiness report, and the relay of its log
// lines as the robot's own console lines.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kv::plugins {

inline constexpr std::size_t kLineBuffer = 4096;

// Cuts a byte stream into lines as one line reader of kLineBuffer bytes does: "\n" (and a "\r" before it)
// ends a line; kLineBuffer bytes without one make a line of their own; what is left at the end is a last
// line when not empty.
class LineSplitter {
 public:
  using Emit = std::function<void(std::string_view line)>;
  void Feed(std::string_view bytes, const Emit& emit);
  void Finish(const Emit& emit);

 private:
  std::string buf_;
};

// One line of plug-in output: empty lines and lines that are not a PluginLog object are skipped; "info",
// "warning" and "error" lines are relayed with their status and message (other levels are not). Returns
// true when the line's status is "started", whatever its level.
bool HandlePluginLine(std::string_view line);

}  // namespace kv::plugins

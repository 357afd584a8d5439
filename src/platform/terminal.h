// The controlling terminal for interactive prompts, and unbuffered writes to the standard streams.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "platform/result.h"

namespace kv::platform {

// The process's controlling terminal, opened for a prompt. While open it delivers each key byte as typed:
// no line editing, no echo, and Ctrl-C, Ctrl-Z and Ctrl-\ arrive as bytes instead of raising signals.
// Output still goes through the terminal's usual processing ("\n" moves to the start of the next line).
class Terminal {
 public:
  // Fails when the process has no controlling terminal (started without one, or detached from it).
  static Result<std::unique_ptr<Terminal>> Open();
  ~Terminal();  // restores the mode found at Open
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The next input byte; nullopt when the terminal reports end of input (hang-up).
  Result<std::optional<unsigned char>> ReadByte();
  // Writes all of text, retrying after interruptions and short writes.
  Result<void> Write(std::string_view text);

 private:
  struct Saved;
  Terminal(int fd, std::unique_ptr<Saved> saved);
  int fd_;
  std::unique_ptr<Saved> saved_;
};

// Write all of text to standard output or standard error, bypassing the C library's buffers: one system
// write for a text that the kernel takes whole (any pipe write up to its capacity, any terminal write),
// continued only after a short write or an interruption.
Result<void> WriteStdout(std::string_view text);
Result<void> WriteStderr(std::string_view text);

}  // namespace kv::platform

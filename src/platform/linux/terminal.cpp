// The controlling terminal through /dev/tty and termios; raw writes to file descriptors 1 and 2.
#include "platform/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kv::platform {
namespace {

// Keeps the controlling terminal in a byte-at-a-time mode without echo while a Terminal lives, and
// writes text to it or to the standard streams. Open saves the old mode before it changes
// anything, and the destructor puts that mode back before closing the descriptor. The three public
// writers share this loop, which carries on after a short write or an interrupted call until the
// text is used up.
Result<void> WriteFd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("write: ") + std::strerror(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

struct Terminal::Saved {
  termios mode;
};

Terminal::Terminal(int fd, std::unique_ptr<Saved> saved) : fd_(fd), saved_(std::move(saved)) {}

Result<std::unique_ptr<Terminal>> Terminal::Open() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail(std::string("open /dev/tty: ") + std::strerror(errno));
  auto saved = std::make_unique<Saved>();
  if (::tcgetattr(fd, &saved->mode) != 0) {
    // The text is built before close, which may overwrite errno.
    std::string text = std::string("tcgetattr: ") + std::strerror(errno);
    ::close(fd);
    return Fail(text);
  }
  termios raw = saved->mode;
  // With ISIG off, Ctrl-C arrives as byte 3 instead of raising SIGINT; with ICRNL off, Enter gives
  // 13 and not 10. Output flags stay as they were.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  // A read blocks until one byte is there, with no timeout, so 0 from read in ReadByte means end
  // of input.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSAFLUSH, &raw) != 0) {
    std::string text = std::string("tcsetattr: ") + std::strerror(errno);
    ::close(fd);
    return Fail(text);
  }
  return std::unique_ptr<Terminal>(new Terminal(fd, std::move(saved)));
}

Terminal::~Terminal() {
  ::tcsetattr(fd_, TCSAFLUSH, &saved_->mode);
  ::close(fd_);
}

Result<std::optional<unsigned char>> Terminal::ReadByte() {
  for (;;) {
    unsigned char c = 0;
    ssize_t n = ::read(fd_, &c, 1);
    if (n == 1) return c;
    if (n == 0) return std::nullopt;
    if (errno == EINTR) continue;
    if (errno == EIO) return std::nullopt;  // the terminal hung up
    return Fail(std::string("read /dev/tty: ") + std::strerror(errno));
  }
}

Result<void> Terminal::Write(std::string_view text) { return WriteFd(fd_, text); }

Result<void> WriteStdout(std::string_view text) { return WriteFd(STDOUT_FILENO, text); }
Result<void> WriteStderr(std::string_view text) { return WriteFd(STDERR_FILENO, text); }

}  // namespace kv::platform

// The image nodes' files, written with POSIX calls so that modes and exclusive creation are exact.
#include "platform/screen_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/random.h"

namespace kv::platform {
namespace {

// Writes whole files and reserves uniquely named temporary ones, both through raw descriptors that
// are closed before returning. A failure comes back as a text naming the operation, the path and
// the errno reason. The temporary file is left empty on disk, and only its path goes to the
// caller.
std::string Reason(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + std::strerror(err);
}

}  // namespace

Result<void> WriteFileWithMode(const std::string& path, std::string_view bytes, unsigned mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return Fail(Reason("open", path, errno));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the write's reason is saved first.
      int err = errno;
      ::close(fd);
      return Fail(Reason("write", path, err));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return Fail(Reason("close", path, errno));
  return {};
}

Result<std::string> CreateTempFile(const std::string& dir, std::string_view prefix, std::string_view suffix,
                                   unsigned mode) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    auto bytes = RandomBytes(4);
    std::uint32_t n = 0;
    // Packs four bytes, first one highest: 0, 0, 1, 2 gives 258.
    for (auto b : bytes) n = n << 8 | b;
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    path += std::string(prefix) + std::to_string(n);
    path += suffix;
    // O_EXCL makes check and creation one step, so an existing name is never reused.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name earns another draw.
    if (errno != EEXIST) return Fail(Reason("open", path, errno));
  }
  return Fail("open " + dir + ": no free temporary name");
}

}  // namespace kv::platform

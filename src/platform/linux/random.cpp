// Kernel random bytes through getrandom(2).
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kv::platform {

// Fills a span or a new vector with kernel random bytes, returning only once every byte is written
// and aborting the process on failure.
void RandomBytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::perror("getrandom");
      std::abort();
    }
    // One call may deliver fewer bytes than asked.
    done += static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> RandomBytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  RandomBytes(std::span(v));
  return v;
}

}  // namespace kv::platform

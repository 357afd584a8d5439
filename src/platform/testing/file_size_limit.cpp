// The file-size resource limit, with its signal ignored so that a write past it only fails.
#include "platform/testing/file_size_limit.h"

#include <sys/resource.h>

#include <csignal>

namespace kv::platform::testing {

void LimitFileSize(std::uint64_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  limit.rlim_max = static_cast<rlim_t>(bytes);
  (void)setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace kv::platform::testing

// The affinity mask through sched_getaffinity.
#include "platform/cpus.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

namespace kv::platform {

// Counts the CPUs the calling thread may run on, falling back to the online count, and never
// returns less than 1.
int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace kv::platform
